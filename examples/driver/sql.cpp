// Statements: the example SQL grammar's tree turned into a plan (output columns, condition,
// sort keys) and run over a table, ordered through KoSort.
//
// The walk finds nodes by production name, looked up in the grammar when the parser is
// made, and reads conditions and expressions by their shape (operands, operators, keywords)
// rather than by the exact nesting of the grammar's helper productions, so that a grammar
// factored differently still runs. Productions it relies on by name: select-statement,
// query, select-list, select-item, alias, from-clause, table-name, identifier, where-clause,
// order-by, sort-key, expression, column-ref, string, unsigned-number, parameter, odbc-escape
// (dates and times); and to name what it does not run: set-quantifier, join-clause,
// group-by, having-clause, aggregate, function-call. A condition node is a predicate when it
// is named "predicate" or has an expression among its children. CASE, CAST and UNION by name
// too: case-expression, when-clause, else-clause, cast-expression, data-type, union-clause; a
// subquery is a query node inside a query.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "drv.h"

namespace kodrv {

namespace {

bool iequals(const std::string& a, const char* b) { return strEqualCi(a.c_str(), b) != 0; }

}  // namespace

// ---- the parser ------------------------------------------------------------------------

std::unique_ptr<SqlParser> SqlParser::make() {
  std::unique_ptr<SqlParser> p(new SqlParser);
  if (koInitParserFromText(p.get(), koExampleSqlGrammar(), koExampleSqlKeywords())) {
    post(MsgGrammar) << "the example SQL grammar does not compile";
    return nullptr;
  }
  static const char* const kNeeded[] = {"select-statement", "query", "select-list", "expression", "column-ref"};
  for (const char* name : kNeeded)
    if (p->prod(name) < 0) {
      post(MsgGrammar) << (std::string("the grammar has no production '") + name + "'").c_str();
      return nullptr;
    }
  return p;
}

int16_t SqlParser::prod(const char* name) const {
  KoProduction* p = getGrammar() ? getGrammar()->findProduction(name) : nullptr;
  return p ? p->getNumber() : -1;
}

int16_t SqlParser::keyword(const char* word) const {
  int16_t n = -1;
  if (!getGrammar() || !getGrammar()->getKeywordList() || getGrammar()->getKeywordList()->lookup(word, &n)) return -1;
  return n;
}

const char* SqlParser::productionName(int16_t number) const {
  for (KoProduction* p = getGrammar()->getProductions(); p; p = p->nextProduction())
    if (p->getNumber() == number) return p->getName();
  return "?";
}

std::string SqlParser::describeToken(int16_t type, const char* text) const {
  switch (type) {
    case lxEnd: return "the end of the statement";
    case lxIdentifier: return text && *text ? "\"" + std::string(text) + "\" (identifier)" : "an identifier";
    case lxNumber: return text && *text ? std::string(text) + " (number)" : "a number";
    case lxLiteralQuote: return text && *text ? std::string(text) + " (quote)" : "a quote";
    case lxLiteralContents: return "a quoted text";
    default: break;
  }
  if (char c = lexPunctuationChar(type)) return std::string("'") + c + "'";
  const KoKeywordList* keywords = getGrammar()->getKeywordList();
  if (const char* keyword = keywords ? keywords->getKeywordText(type) : nullptr) return "keyword " + std::string(keyword);
  return text && *text ? "\"" + std::string(text) + "\"" : "a token";
}

uint32_t SqlParser::FailProc(int16_t type, const char* text, int16_t, const char*, KoStateTransition* first) {
  // The bottom frame comes first: it names the token and what could have followed.
  if (!failToken_.empty()) return 0;
  failToken_ = describeToken(type, text);
  for (KoStateTransition* t = first; t; t = t->nextTransition()) {
    std::string one;
    if (t->getTokenString()) one = "'" + std::string(t->getTokenString()) + "'";
    else if (t->getAction() == atCall) one = productionName(t->getProductionNumber());
    else one = describeToken(t->getTokenType(), nullptr);
    if (failExpected_.find(one) == std::string::npos) failExpected_ += (failExpected_.empty() ? "" : ", ") + one;
  }
  return 0;
}

// ---- expressions and conditions ----------------------------------------------------------

namespace {

enum class Op : uint8_t { Const, Column, Param, Neg, Add, Sub, Mul, Div, Concat, Func, Agg, Case, Cast, Subquery, Outer };

struct Cond;
struct Expr;
// A CASE's WHEN ... THEN ...: a condition, or with an operand a value to match, and the result.
struct CaseArm {
  std::shared_ptr<Cond> when;
  std::unique_ptr<Expr> value;
  std::unique_ptr<Expr> then;
};

struct Expr {
  Op op = Op::Const;
  Value constant;
  std::string text;  // a text constant's bytes
  int column = -1;  // Column: the table's column; Param: the marker's slot
  const ParamSlots* params = nullptr;  // Param: where the execution's values are
  Kind type = Kind::Null;  // static type of the result
  SQLSMALLINT sqlType = 0;  // a date or time value's type: an ODBC escape's, a function's
  std::unique_ptr<Expr> a, b;
  // How the expression reads, for a result column without alias (nameOf): a leaf's own
  // text, an operator's sign, and the parentheses around it.
  std::string name;
  uint32_t parens = 0;
  uint32_t depth = 1;  // levels of operands, this one included
  bool fromNumberToken = false;  // a bare unsigned number (an ORDER BY position)
  // Func: the function and its arguments (functions.cpp); Agg: column is the aggregate's
  // slot in the plan, its value the current group's.
  const ScalarFunction* fn = nullptr;
  std::vector<std::unique_ptr<Expr>> args;
  // Case: the arms, the operand in a and ELSE in b. Cast: the type in sqlType (which also
  // describes a date or time result). Subquery: its answer, for the execution under way.
  // Outer: column is a column of the query around the correlated subquery sub.
  std::vector<CaseArm> arms;
  Subquery* sub = nullptr;
};

// An expression or condition nests at most this deep (SQLite's limit too): evaluating it
// recurses, and its parse tree is walked recursively.
constexpr uint32_t kMaxDepth = 1000;

void appendName(const Expr& e, std::string* out) {
  out->append(e.parens, '(');
  switch (e.op) {
    case Op::Neg:
      *out += '-';
      appendName(*e.a, out);
      break;
    case Op::Add: case Op::Sub: case Op::Mul: case Op::Div: case Op::Concat:
      appendName(*e.a, out);
      *out += ' ';
      *out += e.name;
      *out += ' ';
      appendName(*e.b, out);
      break;
    case Op::Func:
      *out += e.name;
      *out += '(';
      for (size_t i = 0; i < e.args.size(); ++i) {
        if (i) *out += ", ";
        appendName(*e.args[i], out);
      }
      *out += ')';
      break;
    default:
      *out += e.name;
  }
  out->append(e.parens, ')');
}

// Built once, for the whole expression: built at every node it would cost the square of
// the expression's length.
std::string nameOf(const Expr& e) {
  std::string s;
  appendName(e, &s);
  return s;
}

enum class CondOp : uint8_t { And, Or, Not, Cmp, IsNull, Like, In, Between, InQuery, Exists };
enum class Cmp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

struct Cond {
  CondOp op = CondOp::And;
  Cmp cmp = Cmp::Eq;
  bool negate = false;
  std::vector<std::unique_ptr<Cond>> kids;
  std::unique_ptr<Expr> left;
  std::vector<std::unique_ptr<Expr>> args;  // Cmp: right; Like: pattern [escape]; In: list; Between: low, high
  Subquery* sub = nullptr;  // InQuery, Exists: the subquery's answer
};

// Three-valued logic: 0 false, 1 true, 2 unknown.
enum : uint8_t { kFalse = 0, kTrue = 1, kUnknown = 2 };

struct Scratch {
  std::deque<std::string> texts;  // a deque: earlier texts of the row stay where they are  // computed texts of the current row
  size_t used = 0;
  const Value* aggs = nullptr;  // the current group's aggregate values
  const std::string& keep(std::string s) {
    if (used == texts.size()) texts.emplace_back();
    texts[used] = std::move(s);
    return texts[used++];
  }
  std::string& slot() {
    if (used == texts.size()) texts.emplace_back();
    return texts[used++];
  }
};

struct Failed {};  // thrown inside the walk, or by a failing evaluation, once a diagnostic is posted

// Many texts copied once and kept together until the arena goes (sort keys and grouped
// rows computed from a row's scratch texts).
class TextArena {
 public:
  const char* keep(const char* s, uint32_t n) {
    if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < n) {
      chunks_.emplace_back();
      chunks_.back().reserve(std::max<size_t>(n, size_t{1} << 20));
    }
    std::string& c = chunks_.back();
    const size_t at = c.size();
    c.append(s, n);
    return c.data() + at;
  }
  Value keep(const Value& v) {
    if (v.kind != Kind::Text) return v;
    return Value::text(keep(v.s, v.n), v.n);
  }

 private:
  std::deque<std::string> chunks_;
};

Value eval(const Expr& e, const Table* t, uint32_t row, Scratch& scratch);

// A function's value: NULL in, NULL out (but for the functions that take NULLs).
Value callFunction(const Expr& e, const Table* t, uint32_t row, Scratch& scratch) {
  Value small[4];
  std::vector<Value> many;
  Value* args = small;
  if (e.args.size() > 4) {
    many.resize(e.args.size());
    args = many.data();
  }
  for (size_t i = 0; i < e.args.size(); ++i) {
    args[i] = eval(*e.args[i], t, row, scratch);
    if (args[i].isNull() && e.fn->nullIn) return Value();
  }
  Value out;
  if (!e.fn->eval(args, e.args.size(), &scratch.slot(), &out)) throw Failed();
  return out;
}

// An operand of arithmetic: a text must read as a number.
Value arithmeticOperand(const Expr& e, const Value& v) {
  Value x;
  if (v.kind != Kind::Text || numericValue(v, &x)) return v.kind == Kind::Text ? x : v;
  post(MsgNotNumber) << ("'" + textOf(v) + "' (operand of " + e.name + ")").c_str();
  throw Failed();
}

uint8_t test(const Cond& c, const Table* t, uint32_t row, Scratch& scratch);
Value evalCase(const Expr& e, const Table* t, uint32_t row, Scratch& scratch);
Value evalCast(const Expr& e, const Table* t, uint32_t row, Scratch& scratch);

// A correlated subquery runs again for the row of the query around it.
const Subquery& answer(Subquery* sub, const Table* t, uint32_t row) {
  if (sub->correlated) {
    sub->outerTable = t;
    sub->outerRow = row;
    if (!sub->run(sub->stmt)) throw Failed();
  }
  return *sub;
}

Value eval(const Expr& e, const Table* t, uint32_t row, Scratch& scratch) {
  switch (e.op) {
    case Op::Const: return e.constant;
    case Op::Case: return evalCase(e, t, row, scratch);
    case Op::Cast: return evalCast(e, t, row, scratch);
    case Op::Subquery: return answer(e.sub, t, row).scalar;
    case Op::Outer: return e.sub->outerTable->value(e.sub->outerRow, static_cast<uint32_t>(e.column));
    case Op::Column: return t->value(row, static_cast<uint32_t>(e.column));
    case Op::Param: return e.params->values[static_cast<size_t>(e.column)];
    case Op::Neg: {
      Value v = eval(*e.a, t, row, scratch);
      if (v.kind == Kind::Text) v = arithmeticOperand(e, v);
      if (v.kind == Kind::Int) return v.i == INT64_MIN ? Value::real(-static_cast<double>(v.i)) : Value::integer(-v.i);
      if (v.kind == Kind::Real) return Value::real(-v.d);
      return Value();
    }
    case Op::Func: return callFunction(e, t, row, scratch);
    case Op::Agg: return scratch.aggs[e.column];
    case Op::Concat: {
      Value x = eval(*e.a, t, row, scratch), y = eval(*e.b, t, row, scratch);
      if (x.isNull() || y.isNull()) return Value();
      const std::string& s = scratch.keep(textOf(x) + textOf(y));
      return Value::text(s.data(), static_cast<uint32_t>(s.size()));
    }
    default: break;
  }
  Value x = eval(*e.a, t, row, scratch), y = eval(*e.b, t, row, scratch);
  if (x.isNull() || y.isNull()) return Value();
  x = arithmeticOperand(e, x);
  y = arithmeticOperand(e, y);
  if (x.kind == Kind::Int && y.kind == Kind::Int) {
    int64_t r = 0;
    switch (e.op) {
      case Op::Add: if (!__builtin_add_overflow(x.i, y.i, &r)) return Value::integer(r); break;
      case Op::Sub: if (!__builtin_sub_overflow(x.i, y.i, &r)) return Value::integer(r); break;
      case Op::Mul: if (!__builtin_mul_overflow(x.i, y.i, &r)) return Value::integer(r); break;
      case Op::Div:
        if (y.i == 0) return Value();
        if (x.i == INT64_MIN && y.i == -1) break;
        return Value::integer(x.i / y.i);  // integer division, as SQLite
      default: break;
    }
  }
  // An integer result that overflows is a real (as in SQLite); one that is not a number
  // (infinity less infinity) is NULL.
  double a = x.asDouble(), b = y.asDouble(), r = 0;
  switch (e.op) {
    case Op::Add: r = a + b; break;
    case Op::Sub: r = a - b; break;
    case Op::Mul: r = a * b; break;
    case Op::Div:
      if (b == 0) return Value();
      r = a / b;
      break;
    default: return Value();
  }
  return std::isnan(r) ? Value() : Value::real(r);
}

// An integer against a real, exactly: an integer past 2^53 has no double of its own.
int compareIntReal(int64_t i, double d) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (d >= kTwo63) return -1;
  if (d < -kTwo63) return 1;
  const double id = static_cast<double>(i);
  if (id != d) return id < d ? -1 : 1;
  // Equal as doubles: d is a whole number within range, so compare as integers.
  const int64_t di = static_cast<int64_t>(d);
  return i < di ? -1 : i > di;
}

}  // namespace

// Order of two values as SQLite has it: numbers before texts (integers and reals as
// numbers), texts by their bytes.
int compareValues(const Value& x, const Value& y) {
  if (x.isNumber() && y.isNumber()) {
    if (x.kind == Kind::Int && y.kind == Kind::Int) return x.i < y.i ? -1 : x.i > y.i;
    if (x.kind == Kind::Int) return compareIntReal(x.i, y.d);
    if (y.kind == Kind::Int) return -compareIntReal(y.i, x.d);
    return x.d < y.d ? -1 : x.d > y.d;
  }
  if (x.isNumber()) return -1;
  if (y.isNumber()) return 1;
  int c = std::memcmp(x.s, y.s, std::min(x.n, y.n));
  if (c) return c < 0 ? -1 : 1;
  return x.n < y.n ? -1 : x.n > y.n;
}

namespace {

uint8_t test(const Cond& c, const Table* t, uint32_t row, Scratch& scratch) {
  switch (c.op) {
    case CondOp::And: {
      uint8_t r = kTrue;
      for (auto& k : c.kids) {
        uint8_t v = test(*k, t, row, scratch);
        if (v == kFalse) return kFalse;
        if (v == kUnknown) r = kUnknown;
      }
      return r;
    }
    case CondOp::Or: {
      uint8_t r = kFalse;
      for (auto& k : c.kids) {
        uint8_t v = test(*k, t, row, scratch);
        if (v == kTrue) return kTrue;
        if (v == kUnknown) r = kUnknown;
      }
      return r;
    }
    case CondOp::Not: {
      uint8_t v = test(*c.kids[0], t, row, scratch);
      return v == kUnknown ? kUnknown : v == kTrue ? kFalse : kTrue;
    }
    case CondOp::Exists: return answer(c.sub, t, row).any ? kTrue : kFalse;
    default: break;
  }
  Value x = eval(*c.left, t, row, scratch);
  uint8_t r = kUnknown;
  switch (c.op) {
    case CondOp::IsNull: r = x.isNull() ? kTrue : kFalse; break;
    case CondOp::Cmp: {
      Value y = eval(*c.args[0], t, row, scratch);
      if (x.isNull() || y.isNull()) return kUnknown;
      int o = compareValues(x, y);
      bool b = false;
      switch (c.cmp) {
        case Cmp::Eq: b = o == 0; break;
        case Cmp::Ne: b = o != 0; break;
        case Cmp::Lt: b = o < 0; break;
        case Cmp::Le: b = o <= 0; break;
        case Cmp::Gt: b = o > 0; break;
        case Cmp::Ge: b = o >= 0; break;
      }
      r = b ? kTrue : kFalse;
      break;
    }
    case CondOp::Like: {
      Value p = eval(*c.args[0], t, row, scratch);
      char escape = 0;
      if (c.args.size() > 1) {
        Value e = eval(*c.args[1], t, row, scratch);
        if (e.isNull()) return kUnknown;
        escape = e.kind == Kind::Text && e.n ? e.s[0] : 0;
      }
      if (x.isNull() || p.isNull()) return kUnknown;
      std::string xs = x.kind == Kind::Text ? std::string() : textOf(x);
      std::string ps = p.kind == Kind::Text ? std::string() : textOf(p);
      const char* s = x.kind == Kind::Text ? x.s : xs.c_str();
      uint32_t sn = x.kind == Kind::Text ? x.n : static_cast<uint32_t>(xs.size());
      const char* pat = p.kind == Kind::Text ? p.s : ps.c_str();
      uint32_t pn = p.kind == Kind::Text ? p.n : static_cast<uint32_t>(ps.size());
      // SQLite's LIKE: case-blind, every blank counts.
      r = strLike(s, sn, pat, pn, '%', '_', escape, 0, 1) ? kTrue : kFalse;
      break;
    }
    case CondOp::In: {
      if (x.isNull()) return kUnknown;
      r = kFalse;
      for (auto& a : c.args) {
        Value y = eval(*a, t, row, scratch);
        if (y.isNull()) r = kUnknown;
        else if (compareValues(x, y) == 0) { r = kTrue; break; }
      }
      break;
    }
    case CondOp::InQuery: {
      const Subquery& sub = answer(c.sub, t, row);
      // Nothing is in no rows, not even NULL.
      if (sub.set.empty() && !sub.setHasNull) r = kFalse;
      else if (x.isNull()) return kUnknown;
      else r = sub.contains(x) ? kTrue : sub.setHasNull ? kUnknown : kFalse;
      break;
    }
    case CondOp::Between: {
      Value lo = eval(*c.args[0], t, row, scratch), hi = eval(*c.args[1], t, row, scratch);
      if (x.isNull()) return kUnknown;
      uint8_t a = lo.isNull() ? kUnknown : compareValues(x, lo) >= 0 ? kTrue : kFalse;
      uint8_t b = hi.isNull() ? kUnknown : compareValues(x, hi) <= 0 ? kTrue : kFalse;
      r = (a == kFalse || b == kFalse) ? kFalse : (a == kUnknown || b == kUnknown) ? kUnknown : kTrue;
      break;
    }
    default: break;
  }
  if (c.negate && r != kUnknown) r = r == kTrue ? kFalse : kTrue;
  return r;
}

// A value in the kind its expression is described with (a CASE whose results differ).
Value conform(const Value& v, Kind kind, Scratch& scratch) {
  if (v.isNull() || v.kind == kind) return v;
  if (kind == Kind::Text) {
    const std::string& s = scratch.keep(textOf(v));
    return Value::text(s.data(), static_cast<uint32_t>(s.size()));
  }
  if (kind == Kind::Real && v.kind == Kind::Int) return Value::real(static_cast<double>(v.i));
  return v;
}

Value evalCase(const Expr& e, const Table* t, uint32_t row, Scratch& scratch) {
  const Expr* pick = e.b.get();
  Value operand;
  if (e.a) operand = eval(*e.a, t, row, scratch);
  for (const CaseArm& arm : e.arms) {
    bool hit = false;
    if (arm.when) {
      hit = test(*arm.when, t, row, scratch) == kTrue;
    } else if (!operand.isNull()) {
      Value w = eval(*arm.value, t, row, scratch);
      hit = !w.isNull() && compareValues(operand, w) == 0;
    }
    if (hit) {
      pick = arm.then.get();
      break;
    }
  }
  return pick ? conform(eval(*pick, t, row, scratch), e.type, scratch) : Value();
}

Value evalCast(const Expr& e, const Table* t, uint32_t row, Scratch& scratch) {
  Value v = eval(*e.a, t, row, scratch);
  if (v.isNull()) return v;
  std::string text;
  Value out;
  if (!castValue(v, e.sqlType, &text, &out)) throw Failed();
  if (out.kind == Kind::Text && out.s == text.data()) {
    const std::string& kept = scratch.keep(std::move(text));
    out = Value::text(kept.data(), static_cast<uint32_t>(kept.size()));
  }
  return out;
}

// ---- the tree walk -------------------------------------------------------------------------

using Node = const KoReduction;

class Compiler {
 public:
  Compiler(Dbc* dbc, SqlParser* p) : dbc_(dbc), p_(p) {
    for (const char* name : {"select-statement", "query", "select-list", "select-item", "alias", "from-clause",
                             "table-name", "identifier", "where-clause", "order-by", "sort-key", "expression",
                             "column-ref", "string", "unsigned-number", "predicate", "set-quantifier",
                             "join-clause", "group-by", "having-clause", "parameter", "aggregate", "function-call",
                             "odbc-escape",
                             // the statements that change tables (write.cpp)
                             "create-table", "drop-statement", "insert-statement", "update-statement",
                             "delete-statement", "column-definition", "data-type", "column-constraint", "column-list",
                             "insert-source", "argument-list", "assignment", "union-clause", "case-expression", "when-clause",
                             "else-clause", "cast-expression"})
      prods_.push_back({name, p->prod(name)});
    for (const char* word : {"AND", "OR", "NOT", "IS", "NULL", "LIKE", "ESCAPE", "IN", "BETWEEN", "ASC", "DESC",
                             "DISTINCT", "EXISTS", "ALL"})
      kw_.push_back({word, p->keyword(word)});
    for (auto* list : {&prods_, &kw_})
      std::sort(list->begin(), list->end(), [](const Number& a, const Number& b) { return std::strcmp(a.first, b.first) < 0; });
  }

  std::shared_ptr<Table> table;
  std::string tableAlias;
  std::vector<ColumnInfo> infos;
  std::vector<std::unique_ptr<Expr>> outputs;
  std::unique_ptr<Cond> where;
  struct Key {
    std::unique_ptr<Expr> expr;
    const Expr* ref = nullptr;  // or an output's expression
    bool desc = false;
  };
  std::vector<Key> keys;
  std::unique_ptr<ParamSlots> params;  // made at the first marker
  // Grouping: the aggregates' slots, the GROUP BY columns, HAVING and DISTINCT.
  struct AggSlot {
    AggKind kind;
    bool distinct;
    std::unique_ptr<Expr> arg;  // null for COUNT(*)
  };
  std::vector<AggSlot> aggs;
  std::vector<std::unique_ptr<Expr>> groupKeys;
  std::unique_ptr<Cond> having;
  bool distinct = false;
  bool grouped = false;  // aggregates, GROUP BY or HAVING: a row a group
  // Subqueries (subquery.cpp runs them), and the plan of a UNION, which is the statement's
  // when it has one.
  std::vector<std::shared_ptr<Subquery>> subqueries;
  std::unique_ptr<Plan> unionPlan;

  void compile(Node* root);

 private:
  friend class kodrv::TreeCompiler;
  // The walk asks these of every node, many times over for a long statement: a lookup in a
  // short sorted list, without making a string.
  using Number = std::pair<const char*, int16_t>;
  static int16_t numberOf(const std::vector<Number>& list, const char* name) {
    auto it = std::lower_bound(list.begin(), list.end(), name,
                               [](const Number& a, const char* b) { return std::strcmp(a.first, b) < 0; });
    return it != list.end() && std::strcmp(it->first, name) == 0 ? it->second : -1;
  }
  bool is(Node* n, const char* prod) const {
    if (!n || n->terminal()) return false;
    int16_t number = numberOf(prods_, prod);
    return number >= 0 && n->reductNumber() == number;
  }
  bool isKw(Node* n, const char* word) const {
    if (!n || !n->terminal()) return false;
    int16_t number = numberOf(kw_, word);
    return number >= 0 && n->reductNumber() == number;
  }
  static bool isText(Node* n, const char* text) {
    return n && n->terminal() && n->string() && std::strcmp(n->string(), text) == 0;
  }
  const char* name(Node* n) const { return p_->productionName(n->reductNumber()); }
  [[noreturn]] void unsupported(const std::string& what) {
    post(MsgUnsupported) << what.c_str();
    throw Failed();
  }

  // The first node of prod below n (n itself not counted), not looking inside nested
  // queries or inside stop nodes.
  Node* find(Node* n, const char* prod, const char* stop = nullptr) const {
    for (Node* c = n->child(); c; c = c->nextSibling()) {
      if (is(c, prod)) return c;
      if (c->terminal() || is(c, "query") || (stop && is(c, stop))) continue;
      if (Node* f = find(c, prod, stop)) return f;
    }
    return nullptr;
  }
  void findAll(Node* n, const char* prod, std::vector<Node*>* out) const {
    for (Node* c = n->child(); c; c = c->nextSibling()) {
      if (is(c, prod)) out->push_back(c);
      else if (!c->terminal() && !is(c, "query")) findAll(c, prod, out);
    }
  }
  static std::vector<Node*> kids(Node* n) {
    std::vector<Node*> v;
    for (Node* c = n->child(); c; c = c->nextSibling()) v.push_back(c);
    return v;
  }
  // The name an identifier node (or terminal) spells: a word, or a quoted name's inside with
  // doubled quotes made single. *quoted when it was quoted.
  std::string identifierText(Node* n, bool* quoted = nullptr) const {
    if (quoted) *quoted = false;
    if (n->terminal()) return n->string() ? n->string() : "";
    char quote = 0;
    for (Node* c = n->child(); c; c = c->nextSibling()) {
      if (c->terminal() && c->reductNumber() == lxLiteralQuote && c->string()) quote = c->string()[0];
      if (c->terminal() && c->reductNumber() == lxLiteralContents) {
        if (quoted) *quoted = true;
        return unquote(c->string() ? c->string() : "", quote ? quote : '"');
      }
      if (c->terminal() && c->reductNumber() == lxIdentifier) return c->string() ? c->string() : "";
      if (!c->terminal()) return identifierText(c, quoted);
    }
    return "";
  }
  static std::string unquote(const std::string& s, char quote) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      out += s[i];
      if (s[i] == quote && i + 1 < s.size() && s[i + 1] == quote) ++i;
    }
    return out;
  }
  // The terminal texts below n joined with blanks: how an expression reads.
  static void spell(Node* n, std::string* out) {
    for (Node* c = n->child(); c; c = c->nextSibling()) {
      if (c->terminal()) {
        // Quotes stick to what they enclose.
        bool glue = c->reductNumber() == lxLiteralContents ||
                    (c->reductNumber() == lxLiteralQuote && c->prevSibling() &&
                     c->prevSibling()->reductNumber() == lxLiteralContents);
        if (!out->empty() && !glue) *out += ' ';
        *out += c->string() ? c->string() : "";
      } else {
        spell(c, out);
      }
    }
  }

  void compileFrom(Node* query);
  void compileSelectList(Node* list);
  std::unique_ptr<Expr> compileExpr(Node* n);
  std::unique_ptr<Expr> columnRef(Node* n);
  std::unique_ptr<Expr> parameter(Node* n);
  void collectMarkers(Node* n);
  // A subquery's or a UNION part's markers are the statement's.
  ParamSlot& slotOf(const Expr& param) {
    return outer_ ? outer_->slotOf(param) : params->slots[static_cast<size_t>(param.column)];
  }
  std::unique_ptr<Expr> odbcEscape(Node* n);
  std::unique_ptr<Expr> compileCase(Node* n);
  std::unique_ptr<Expr> compileCast(Node* n);
  Subquery* compileSubquery(Node* query, Subquery::Use use);
  void compileUnion(Node* select);
  // Whether a column name that this query does not have names one of a query around it.
  bool outerHas(const std::string& qualifier, const std::string& column) const;
  Compiler* outer_ = nullptr;  // the query a subquery stands in, or the UNION of a part
  Subquery* subquery_ = nullptr;  // the subquery this query is, which a column of outer_ makes correlated
  // A column of the query around this subquery: read from that query's current row.
  std::unique_ptr<Expr> outerColumn(const std::string& qualifier, const std::string& column, const std::string& full);
  std::unique_ptr<Expr> binary(std::unique_ptr<Expr> a, const std::string& op, std::unique_ptr<Expr> b);
  std::unique_ptr<Cond> compileCond(Node* n);
  std::unique_ptr<Cond> compileSeq(const std::vector<Node*>& items);
  std::unique_ptr<Cond> compilePredicate(const std::vector<Node*>& items);
  void flatten(Node* n, std::vector<Node*>* out) const;
  std::string spellItems(const std::vector<Node*>& items) const {
    std::string text;
    for (Node* i : items) {
      if (i->terminal()) text += (text.empty() ? "" : " ") + std::string(i->string() ? i->string() : "");
      else spell(i, &text);
    }
    return text;
  }
  // The name of a sort key that is a bare column name (to match an output's alias).
  bool bareName(Node* n, std::string* out) const {
    while (n && !n->terminal() && !is(n, "column-ref") && !is(n, "identifier") && n->child() && !n->child()->nextSibling())
      n = n->child();
    if (!n || !(is(n, "column-ref") || is(n, "identifier") || (n->terminal() && n->reductNumber() == lxIdentifier)))
      return false;
    std::vector<Node*> ids;
    if (n->terminal() || is(n, "identifier")) ids.push_back(n);
    else findAll(n, "identifier", &ids);
    if (ids.size() != 1) return false;
    *out = identifierText(ids[0]);
    return true;
  }
  void coerce(const Expr& column, Expr& other);
  static void coerceDatetime(SQLSMALLINT columnType, Expr& other);
  void compileOrder(Node* orderBy);
  std::unique_ptr<Expr> compileFunction(Node* call, bool escape);
  std::unique_ptr<Expr> compileAggregate(Node* n);
  void compileGrouping(Node* query);
  void checkGrouped(const Expr& e) const;
  void checkGrouped(const Cond& c) const;
  bool aggAllowed_ = false;  // aggregates may stand here (select list, HAVING, ORDER BY)
  // Fails with 42000 past kMaxDepth.
  void checkDepth(uint32_t depth);
  // Counts the walk's nesting while a compile call runs.
  struct Nesting {
    explicit Nesting(Compiler* c) : c_(c) { c_->checkDepth(++c_->nesting_); }
    ~Nesting() { --c_->nesting_; }
    Compiler* c_;
  };
  uint32_t nesting_ = 0;
  Node* root_ = nullptr;
  std::map<Node*, uint32_t> markers_;  // the markers' nodes and their slots

  Dbc* dbc_;
  SqlParser* p_;
  std::vector<Number> prods_;
  std::vector<Number> kw_;
};

void Compiler::compile(Node* root) {
  root_ = root;
  Node* select = is(root, "select-statement") || is(root, "query") ? root : find(root, "select-statement");
  if (!select) {
    // Name the statement the grammar recognised: the first production below the top ones.
    Node* n = root;
    while (n && !n->terminal() && n->child() && !n->child()->nextSibling() && !n->child()->terminal()) n = n->child();
    post(MsgNotSelect) << (n ? name(n) : "statement");
    throw Failed();
  }
  if (find(select, "union-clause")) return compileUnion(select);
  // The clauses are looked for outside expressions: a long select list is not walked for
  // each of them.
  Node* query = is(select, "query") ? select : find(select, "query");
  if (!query) query = select;
  if (Node* q = find(query, "set-quantifier", "expression"))
    for (Node* c = q->child(); c; c = c->nextSibling())
      if (isKw(c, "DISTINCT")) distinct = true;
  compileFrom(query);
  Node* list = find(query, "select-list", "expression");
  if (!list) unsupported("a select list the driver does not know");
  aggAllowed_ = true;
  compileSelectList(list);
  aggAllowed_ = false;
  if (Node* w = find(query, "where-clause", "expression")) {
    std::vector<Node*> items;
    for (Node* c = w->child(); c; c = c->nextSibling())
      if (!c->terminal()) items.push_back(c);
    if (items.empty()) unsupported("an empty WHERE clause");
    where = compileSeq(items);
  }
  compileGrouping(query);
  Node* order = find(query, "order-by", "expression");
  if (!order) order = find(select, "order-by");
  aggAllowed_ = grouped;
  if (order) compileOrder(order);
  aggAllowed_ = false;
  if (grouped) {
    for (auto& o : outputs) checkGrouped(*o);
    for (auto& k : keys)
      if (k.expr) checkGrouped(*k.expr);
    if (having) checkGrouped(*having);
  }
}

// GROUP BY's columns and HAVING; whether the query is grouped at all.
void Compiler::compileGrouping(Node* query) {
  if (Node* g = find(query, "group-by", "expression")) {
    std::vector<Node*> refs;
    findAll(g, "column-ref", &refs);
    if (refs.empty()) unsupported("a GROUP BY the driver does not know");
    for (Node* r : refs) {
      std::string bare;
      std::unique_ptr<Expr> e;
      // An output's alias that is no column of the table groups by that output.
      if (bareName(r, &bare) && table && table->findColumn(bare) < 0)
        for (size_t i = 0; i < infos.size() && !e; ++i)
          if (iequals(infos[i].name, bare.c_str()) && outputs[i]->op == Op::Column) {
            e = std::make_unique<Expr>();
            e->op = Op::Column;
            e->column = outputs[i]->column;
            e->type = outputs[i]->type;
            e->name = outputs[i]->name;
          }
      groupKeys.push_back(e ? std::move(e) : columnRef(r));
    }
  }
  if (Node* h = find(query, "having-clause", "expression")) {
    std::vector<Node*> items;
    for (Node* c = h->child(); c; c = c->nextSibling())
      if (!c->terminal()) items.push_back(c);
    if (items.empty()) unsupported("an empty HAVING clause");
    aggAllowed_ = true;
    having = compileSeq(items);
    aggAllowed_ = false;
  }
  grouped = !aggs.empty() || !groupKeys.empty() || having;
  if (groupKeys.size() > 62) unsupported("GROUP BY more than 62 columns");
  if (distinct && outputs.size() > 62) unsupported("SELECT DISTINCT of more than 62 columns");
  if (distinct && grouped) unsupported("SELECT DISTINCT with aggregates or GROUP BY");
}

// Outside an aggregate, a grouped query reads only the columns it groups by.
void Compiler::checkGrouped(const Expr& e) const {
  if (e.op == Op::Agg) return;
  if (e.op == Op::Column) {
    for (auto& g : groupKeys)
      if (g->column == e.column) return;
    post(MsgQuery) << ("column '" + e.name + "' is neither in GROUP BY nor inside an aggregate").c_str();
    throw Failed();
  }
  if (e.a) checkGrouped(*e.a);
  if (e.b) checkGrouped(*e.b);
  for (auto& a : e.args) checkGrouped(*a);
}
void Compiler::checkGrouped(const Cond& c) const {
  if (c.left) checkGrouped(*c.left);
  for (auto& a : c.args) checkGrouped(*a);
  for (auto& k : c.kids) checkGrouped(*k);
}

std::unique_ptr<Expr> Compiler::compileFunction(Node* call, bool escape) {
  std::vector<Node*> k = kids(call);
  std::string fname;
  if (!k.empty()) {
    if (k[0]->terminal()) fname = k[0]->string() ? k[0]->string() : "";
    else spell(k[0], &fname);
  }
  std::vector<Node*> argNodes;
  findAll(call, "expression", &argNodes);
  const ScalarFunction* fn = findFunction(fname, escape);
  if (!fn) {
    post(MsgQuery) << ("no function " + fname).c_str();
    throw Failed();
  }
  if (argNodes.size() < fn->minArgs || argNodes.size() > fn->maxArgs) {
    std::string want = fn->minArgs == fn->maxArgs ? std::to_string(fn->minArgs)
                       : fn->maxArgs == 255 ? std::to_string(fn->minArgs) + " or more"
                                            : std::to_string(fn->minArgs) + " to " + std::to_string(fn->maxArgs);
    post(MsgQuery) << (fname + " takes " + want + (want == "1" ? " argument" : " arguments") + ", not " +
                       std::to_string(argNodes.size())).c_str();
    throw Failed();
  }
  auto e = std::make_unique<Expr>();
  e->op = Op::Func;
  e->fn = fn;
  e->name = fname;  // as written
  std::vector<Kind> kinds;
  for (Node* a : argNodes) {
    e->args.push_back(compileExpr(a));
    kinds.push_back(e->args.back()->type);
    e->depth = std::max(e->depth, e->args.back()->depth + 1);
  }
  checkDepth(e->depth);
  e->type = fn->resultKind(kinds.data(), kinds.size());
  e->sqlType = fn->sqlType;
  return e;
}

std::unique_ptr<Expr> Compiler::compileAggregate(Node* n) {
  std::string text;
  spell(n, &text);
  if (!aggAllowed_) {
    post(MsgQuery) << ("the aggregate " + text + " stands where aggregates cannot (WHERE, GROUP BY or another aggregate)").c_str();
    throw Failed();
  }
  std::vector<Node*> k = kids(n);
  std::string fname;
  if (!k.empty()) {
    if (k[0]->terminal()) fname = k[0]->string() ? k[0]->string() : "";
    else spell(k[0], &fname);
  }
  AggSlot slot{AggKind::Count, false, nullptr};
  if (!aggregateKind(fname, &slot.kind)) unsupported("the aggregate " + text);
  for (Node* c : k) {
    if (is(c, "set-quantifier"))
      for (Node* q = c->child(); q; q = q->nextSibling()) slot.distinct |= isKw(q, "DISTINCT");
    if (isKw(c, "DISTINCT")) slot.distinct = true;
  }
  Node* argNode = find(n, "expression");
  if (!argNode) {
    slot.kind = AggKind::CountAll;
  } else {
    aggAllowed_ = false;  // no aggregate inside another
    slot.arg = compileExpr(argNode);
    aggAllowed_ = true;
  }
  auto e = std::make_unique<Expr>();
  e->op = Op::Agg;
  e->name = fname + "(" + (slot.distinct ? "DISTINCT " : "") + (slot.arg ? nameOf(*slot.arg) : "*") + ")";
  e->type = Accumulator::resultKind(slot.kind, slot.arg ? slot.arg->type : Kind::Null);
  // The same aggregate twice (in the select list and in ORDER BY) is computed once.
  for (size_t i = 0; i < aggs.size(); ++i)
    if (aggs[i].kind == slot.kind && aggs[i].distinct == slot.distinct &&
        (!aggs[i].arg ? !slot.arg : slot.arg && nameOf(*aggs[i].arg) == nameOf(*slot.arg))) {
      e->column = static_cast<int>(i);
      return e;
    }
  e->column = static_cast<int>(aggs.size());
  aggs.push_back(std::move(slot));
  return e;
}

void Compiler::compileFrom(Node* query) {
  Node* from = find(query, "from-clause", "expression");
  if (!from) return;  // SELECT without FROM: one row of constants
  std::vector<Node*> names;
  findAll(from, "table-name", &names);
  if (names.size() != 1) unsupported("a FROM clause with several tables (the driver reads one table)");
  if (find(from, "join-clause")) unsupported("joins");
  for (Node* c = from->child(); c; c = c->nextSibling())
    if (isText(c, "{")) unsupported("ODBC outer-join escapes");
  std::vector<Node*> parts;
  findAll(names[0], "identifier", &parts);
  if (parts.empty()) unsupported("a table name the driver does not know");
  bool quoted = false;
  std::string tableName = identifierText(parts.back(), &quoted);
  table = dbc_->openTable(tableName, quoted);
  if (!table) throw Failed();
  if (Node* alias = find(from, "alias")) tableAlias = identifierText(alias);
}

void Compiler::compileSelectList(Node* list) {
  auto addColumn = [&](uint32_t col) {
    auto e = std::make_unique<Expr>();
    e->op = Op::Column;
    e->column = static_cast<int>(col);
    e->type = kindOfSqlType(table->columns[col].sqlType);
    e->name = table->columns[col].name;
    infos.push_back(table->info(col));
    outputs.push_back(std::move(e));
  };
  auto star = [&]() {
    if (!table) unsupported("* without a table");
    for (uint32_t c = 0; c < table->columns.size(); ++c) addColumn(c);
  };
  std::vector<Node*> items;
  findAll(list, "select-item", &items);
  if (items.empty()) {
    for (Node* c = list->child(); c; c = c->nextSibling())
      if (isText(c, "*")) star();
    if (outputs.empty()) unsupported("a select list the driver does not know");
    return;
  }
  for (Node* item : items) {
    Node* expr = find(item, "expression");
    bool hasStar = false;
    for (Node* c = item->child(); c; c = c->nextSibling()) hasStar |= isText(c, "*");
    if (hasStar && !expr) {  // qualifier.*
      std::vector<Node*> ids;
      findAll(item, "identifier", &ids);
      std::string q = ids.empty() ? "" : identifierText(ids[0]);
      if (!table || !(iequals(q, table->name.c_str()) || (!tableAlias.empty() && iequals(q, tableAlias.c_str())))) {
        post(MsgNoTable) << q.c_str();
        throw Failed();
      }
      star();
      continue;
    }
    if (!expr) unsupported("a select item the driver does not know");
    std::unique_ptr<Expr> e = compileExpr(expr);
    ColumnInfo info;
    if (e->op == Op::Column) {
      info = table->info(static_cast<uint32_t>(e->column));
    } else {
      info.name = nameOf(*e);
      info.nullable = SQL_NULLABLE_UNKNOWN;
      info.sqlType = e->sqlType                ? e->sqlType
                     : e->type == Kind::Int  ? SQL_BIGINT
                     : e->type == Kind::Real ? SQL_DOUBLE
                                             : SQL_VARCHAR;
      // A {ts ...} constant's fraction follows its 19 characters and point.
      const uint8_t fraction =
          e->sqlType == SQL_TYPE_TIMESTAMP && e->text.size() > 20 ? static_cast<uint8_t>(e->text.size() - 20) : 0;
      sizeColumn(info, e->op == Op::Const ? static_cast<uint32_t>(e->text.size()) : 255, fraction);
    }
    if (Node* alias = find(item, "alias", "expression")) info.name = identifierText(alias);
    infos.push_back(std::move(info));
    outputs.push_back(std::move(e));
  }
  if (outputs.size() > kMaxColumns) {
    post(MsgTooComplex) << ("a result of more than " + std::to_string(kMaxColumns) + " columns").c_str();
    throw Failed();
  }
}

std::unique_ptr<Expr> Compiler::columnRef(Node* n) {
  std::vector<Node*> ids;
  if (n->terminal()) ids.push_back(n);
  else findAll(n, "identifier", &ids);
  if (ids.empty() && !n->terminal()) ids.push_back(n);
  std::string col = identifierText(ids.back());
  std::string full = col;
  if (ids.size() > 1) {
    std::string q = identifierText(ids[ids.size() - 2]);
    full = q + "." + col;
    // In a subquery a table with an alias goes by the alias alone (as in SQLite), so that
    // "FROM t b WHERE b.id = t.id" reads t.id from the query around it.
    const bool byName = iequals(q, table ? table->name.c_str() : "") && (tableAlias.empty() || !subquery_);
    if (!table || !(byName || (!tableAlias.empty() && iequals(q, tableAlias.c_str())))) {
      if (outerHas(q, col)) return outerColumn(q, col, full);
      post(MsgNoColumn) << full.c_str();
      throw Failed();
    }
  }
  int index = table ? table->findColumn(col) : -1;
  if (index < 0) {
    if (ids.size() == 1 && outerHas("", col)) return outerColumn("", col, full);
    post(MsgNoColumn) << full.c_str();
    throw Failed();
  }
  auto e = std::make_unique<Expr>();
  e->op = Op::Column;
  e->column = index;
  e->type = kindOfSqlType(table->columns[static_cast<size_t>(index)].sqlType);
  e->name = table->columns[static_cast<size_t>(index)].name;
  return e;
}

std::unique_ptr<Expr> Compiler::binary(std::unique_ptr<Expr> a, const std::string& op, std::unique_ptr<Expr> b) {
  auto e = std::make_unique<Expr>();
  e->name = op;
  e->depth = std::max(a->depth, b->depth) + 1;
  checkDepth(e->depth);
  if (op == "||") {
    e->op = Op::Concat;
    e->type = Kind::Text;
  } else {
    e->op = op == "+" ? Op::Add : op == "-" ? Op::Sub : op == "*" ? Op::Mul : op == "/" ? Op::Div : Op::Const;
    if (e->op == Op::Const) unsupported("the operator " + op);
    // A text constant that reads as a number is that number; other texts are read when
    // the row is (a real, unless the number is whole). A marker there takes a number.
    for (Expr* x : {a.get(), b.get()}) {
      Value v;
      if (x->op == Op::Const && x->type == Kind::Text &&
          numericValue(Value::text(x->text.data(), static_cast<uint32_t>(x->text.size())), &v)) {
        x->constant = v;
        x->type = v.kind;
      }
      if (x->op == Op::Param && slotOf(*x).affinity == Kind::Null) {
        ParamSlot& slot = slotOf(*x);
        slot.sqlType = SQL_DOUBLE;
        slot.size = 15;
        slot.affinity = Kind::Real;
      }
    }
    bool real = false;
    for (Expr* x : {a.get(), b.get()}) real |= x->type == Kind::Real || x->type == Kind::Text;
    e->type = real ? Kind::Real : Kind::Int;
  }
  e->a = std::move(a);
  e->b = std::move(b);
  return e;
}

void Compiler::checkDepth(uint32_t depth) {
  if (depth <= kMaxDepth) return;
  post(MsgTooComplex) << ("an expression or condition nests more than " + std::to_string(kMaxDepth) + " levels deep").c_str();
  throw Failed();
}

std::unique_ptr<Expr> Compiler::compileExpr(Node* n) {
  Nesting nesting(this);
  if (n->terminal()) {
    auto e = std::make_unique<Expr>();
    e->name = n->string() ? n->string() : "";
    if (n->reductNumber() == lxNumber) {
      int64_t i = 0;
      double d = 0;
      if (parseInt(e->name.c_str(), static_cast<uint32_t>(e->name.size()), &i)) e->constant = Value::integer(i), e->type = Kind::Int;
      else if (parseReal(e->name.c_str(), static_cast<uint32_t>(e->name.size()), &d)) e->constant = Value::real(d), e->type = Kind::Real;
      e->fromNumberToken = true;
      return e;
    }
    if (isKw(n, "NULL")) return e;
    if (n->reductNumber() == lxIdentifier) return columnRef(n);
    unsupported("the token " + p_->describeToken(n->reductNumber(), n->string()) + " in an expression");
  }
  if (is(n, "column-ref") || is(n, "identifier")) return columnRef(n);
  if (is(n, "string")) {
    auto e = std::make_unique<Expr>();
    char quote = '\'';
    for (Node* c = n->child(); c; c = c->nextSibling()) {
      if (c->reductNumber() == lxLiteralQuote && c->string()) quote = c->string()[0];
      if (c->reductNumber() == lxLiteralContents) e->text = unquote(c->string() ? c->string() : "", quote);
    }
    e->type = Kind::Text;
    e->name = "'" + e->text + "'";
    return e;  // the constant's pointer is set once the expression has its final place
  }
  if (is(n, "unsigned-number")) {
    std::string s;
    for (Node* c = n->child(); c; c = c->nextSibling()) s += c->string() ? c->string() : "";
    auto e = std::make_unique<Expr>();
    e->name = s;
    int64_t i = 0;
    double d = 0;
    if (parseInt(s.c_str(), static_cast<uint32_t>(s.size()), &i)) {
      e->constant = Value::integer(i);
      e->type = Kind::Int;
      e->fromNumberToken = true;
    } else if (parseReal(s.c_str(), static_cast<uint32_t>(s.size()), &d)) {
      e->constant = Value::real(d);
      e->type = Kind::Real;
    } else {
      unsupported("the number " + s);
    }
    return e;
  }
  if (is(n, "parameter")) return parameter(n);
  if (is(n, "function-call")) return compileFunction(n, false);
  if (is(n, "aggregate")) return compileAggregate(n);
  if (is(n, "odbc-escape")) {
    if (Node* call = find(n, "function-call")) return compileFunction(call, true);
    return odbcEscape(n);
  }
  if (is(n, "case-expression")) return compileCase(n);
  if (is(n, "cast-expression")) return compileCast(n);
  if (is(n, "query")) {  // a scalar subquery
    auto e = std::make_unique<Expr>();
    e->op = Op::Subquery;
    e->sub = compileSubquery(n, Subquery::Use::Scalar);
    e->type = kindOfSqlType(e->sub->plan->columns()[0].sqlType);
    spell(n, &e->name);
    return e;
  }
  std::vector<Node*> k = kids(n);
  if (k.size() == 1) return compileExpr(k[0]);
  if (k.size() == 2 && (isText(k[0], "-") || isText(k[0], "+"))) {
    std::unique_ptr<Expr> a = compileExpr(k[1]);
    if (isText(k[0], "+")) return a;
    auto e = std::make_unique<Expr>();
    e->type = a->type == Kind::Text ? Kind::Real : a->type;  // a text reads as a number
    if (a->op == Op::Const && a->type == Kind::Int && a->constant.i != INT64_MIN) {
      e->constant = Value::integer(-a->constant.i);
      e->name = "-" + nameOf(*a);
    } else if (a->op == Op::Const && a->type == Kind::Real) {
      e->constant = Value::real(-a->constant.d);
      e->name = "-" + nameOf(*a);
    } else {
      e->op = Op::Neg;
      e->depth = a->depth + 1;
      checkDepth(e->depth);
      e->a = std::move(a);
    }
    return e;
  }
  if (k.size() == 3 && isText(k[0], "(") && isText(k[2], ")")) {
    std::unique_ptr<Expr> e = compileExpr(k[1]);
    ++e->parens;
    e->fromNumberToken = false;
    return e;
  }
  if (k.size() >= 3 && k.size() % 2 == 1) {  // operand { operator operand }*
    std::unique_ptr<Expr> e = compileExpr(k[0]);
    for (size_t i = 1; i + 1 < k.size(); i += 2) {
      std::string op;
      if (k[i]->terminal()) op = k[i]->string() ? k[i]->string() : "";
      else for (Node* c = k[i]->child(); c; c = c->nextSibling()) op += c->string() ? c->string() : "";
      e = binary(std::move(e), op, compileExpr(k[i + 1]));
    }
    return e;
  }
  std::string text;
  spell(n, &text);
  unsupported("the expression " + text);
}

// The markers are numbered in the order they stand in the text, which is the tree's order
// (not the order the compiler meets them in): found all at once at the first of them.
void Compiler::collectMarkers(Node* n) {
  for (Node* c = n->child(); c; c = c->nextSibling()) {
    if (c->terminal()) continue;
    if (is(c, "parameter")) markers_.emplace(c, static_cast<uint32_t>(markers_.size()));
    else collectMarkers(c);
  }
}

std::unique_ptr<Expr> Compiler::parameter(Node* n) {
  if (outer_) return outer_->parameter(n);
  if (!root_) unsupported("a parameter marker outside a statement");
  if (!params) {
    collectMarkers(root_);
    params = std::make_unique<ParamSlots>();
    params->slots.resize(markers_.size());
    params->values.resize(markers_.size());
  }
  auto it = markers_.find(n);
  if (it == markers_.end()) unsupported("a parameter marker in this place");
  auto e = std::make_unique<Expr>();
  e->op = Op::Param;
  e->column = static_cast<int>(it->second);
  e->params = params.get();
  e->name = "?";
  return e;
}

// {d 'yyyy-mm-dd'}, {t 'hh:mm:ss'} and {ts 'yyyy-mm-dd hh:mm:ss[.f...]'}: typed constants in
// their canonical text; a literal that is not one is 22007.
std::unique_ptr<Expr> Compiler::odbcEscape(Node* n) {
  std::string word;
  for (Node* c = n->child(); c; c = c->nextSibling())
    if (c->terminal() && c->reductNumber() == lxIdentifier && word.empty()) word = c->string() ? c->string() : "";
  Node* literal = find(n, "string");
  static const struct {
    const char* word;
    SQLSMALLINT type;
    const char* form;
  } kKinds[] = {{"d", SQL_TYPE_DATE, "a date (yyyy-mm-dd)"},
                {"t", SQL_TYPE_TIME, "a time (hh:mm:ss)"},
                {"ts", SQL_TYPE_TIMESTAMP, "a timestamp (yyyy-mm-dd hh:mm:ss[.fraction])"}};
  for (const auto& k : kKinds) {
    if (!literal || !iequals(word, k.word)) continue;
    std::unique_ptr<Expr> e = compileExpr(literal);
    DateTime t;
    if (parseDateTime(e->text.data(), static_cast<uint32_t>(e->text.size()), &t) != k.type) {
      std::string shown = e->text.substr(0, 64);
      for (char& ch : shown)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
      post(MsgBadDatetime) << ("{" + word + " '" + shown + "'} is not " + k.form).c_str();
      throw Failed();
    }
    e->text = formatDateTime(k.type, t);
    e->sqlType = k.type;
    e->name = "{" + word + " '" + e->text + "'}";
    return e;
  }
  std::string spelled;
  spell(n, &spelled);
  unsupported("the ODBC escape " + spelled);
}

void Compiler::flatten(Node* n, std::vector<Node*>* out) const {
  for (Node* c = n->child(); c; c = c->nextSibling()) {
    if (c->terminal() || is(c, "expression") || is(c, "query")) out->push_back(c);
    else flatten(c, out);
  }
}

// A literal compared with a column takes the column's type when it can (as SQLite's
// affinity does): '5' with a number column is 5, 5 with a text column is '5'.
void Compiler::coerce(const Expr& column, Expr& other) {
  if (column.op == Op::Column && other.op == Op::Param) {  // described as the column, coerced when it runs
    ParamSlot& slot = slotOf(other);
    const ColumnInfo info = table->info(static_cast<uint32_t>(column.column));
    slot.sqlType = info.sqlType;
    slot.size = column.type == Kind::Text ? std::max<SQLULEN>(info.size, slot.size) : info.size;
    slot.digits = info.digits;
    slot.affinity = column.type;
    return;
  }
  if (column.op != Op::Column || other.op != Op::Const || other.type == Kind::Null) return;
  const SQLSMALLINT columnType = table->columns[static_cast<size_t>(column.column)].sqlType;
  if (isDatetime(columnType) && other.type == Kind::Text) {
    coerceDatetime(columnType, other);
    return;
  }
  if (column.type == Kind::Text && other.constant.isNumber()) {
    other.text = textOf(other.constant);
    other.type = Kind::Text;
    other.constant = Value::text(other.text.data(), static_cast<uint32_t>(other.text.size()));
  } else if (column.type != Kind::Text && other.type == Kind::Text) {
    int64_t i = 0;
    double d = 0;
    if (parseInt(other.text.data(), static_cast<uint32_t>(other.text.size()), &i)) other.constant = Value::integer(i), other.type = Kind::Int;
    else if (parseReal(other.text.data(), static_cast<uint32_t>(other.text.size()), &d)) other.constant = Value::real(d), other.type = Kind::Real;
  }
}

// A date or time text compared with a DATE, TIME or TIMESTAMP column takes its form.
void Compiler::coerceDatetime(SQLSMALLINT columnType, Expr& other) {
  if (datetimeForColumn(columnType, &other.text))
    other.constant = Value::text(other.text.data(), static_cast<uint32_t>(other.text.size()));
}

std::unique_ptr<Cond> Compiler::compilePredicate(const std::vector<Node*>& items) {
  size_t at = 0;
  auto expr = [&]() -> std::unique_ptr<Expr> {
    if (at >= items.size() || items[at]->terminal()) unsupported("the condition " + spellItems(items));
    return compileExpr(items[at++]);
  };
  auto c = std::make_unique<Cond>();
  c->left = expr();
  if (at < items.size() && isKw(items[at], "IS")) {
    c->op = CondOp::IsNull;
    ++at;
    if (at < items.size() && isKw(items[at], "NOT")) c->negate = true, ++at;
    if (at < items.size() && isKw(items[at], "NULL")) ++at;
    else unsupported("IS without NULL");
  } else {
    if (at < items.size() && isKw(items[at], "NOT")) c->negate = true, ++at;
    if (at < items.size() && isKw(items[at], "LIKE")) {
      c->op = CondOp::Like;
      ++at;
      c->args.push_back(expr());
      while (at < items.size() && (isText(items[at], "{") || isText(items[at], "}"))) ++at;
      if (at < items.size() && isKw(items[at], "ESCAPE")) {
        ++at;
        c->args.push_back(expr());
        const Expr& e = *c->args.back();
        if (e.op == Op::Param) unsupported("a parameter marker as the ESCAPE character");
        if (e.op != Op::Const || e.type != Kind::Text || e.text.size() != 1) {
          post(MsgEscape);
          throw Failed();
        }
        while (at < items.size() && isText(items[at], "}")) ++at;
      }
    } else if (at + 2 < items.size() && isKw(items[at], "IN") && is(items[at + 2], "query")) {
      c->op = CondOp::InQuery;
      c->sub = compileSubquery(items[at + 2], Subquery::Use::In);
      at += 3;
      if (at < items.size() && isText(items[at], ")")) ++at;
    } else if (at < items.size() && isKw(items[at], "IN")) {
      c->op = CondOp::In;
      for (++at; at < items.size(); ++at) {
        if (items[at]->terminal()) {
          if (!isText(items[at], "(") && !isText(items[at], ")") && !isText(items[at], ","))
            unsupported("the condition " + spellItems(items));
          continue;
        }
        c->args.push_back(compileExpr(items[at]));
        coerce(*c->left, *c->args.back());
      }
      if (c->args.empty()) unsupported("an empty IN list");
    } else if (at < items.size() && isKw(items[at], "BETWEEN")) {
      c->op = CondOp::Between;
      ++at;
      c->args.push_back(expr());
      if (at < items.size() && isKw(items[at], "AND")) ++at;
      c->args.push_back(expr());
      coerce(*c->left, *c->args[0]);
      coerce(*c->left, *c->args[1]);
    } else if (!c->negate) {
      std::string op;
      for (; at < items.size() && items[at]->terminal(); ++at) op += items[at]->string() ? items[at]->string() : "";
      c->op = CondOp::Cmp;
      if (op == "=") c->cmp = Cmp::Eq;
      else if (op == "<>" || op == "!=") c->cmp = Cmp::Ne;
      else if (op == "<") c->cmp = Cmp::Lt;
      else if (op == "<=") c->cmp = Cmp::Le;
      else if (op == ">") c->cmp = Cmp::Gt;
      else if (op == ">=") c->cmp = Cmp::Ge;
      else unsupported("the condition " + spellItems(items));
      c->args.push_back(expr());
      coerce(*c->left, *c->args[0]);
      coerce(*c->args[0], *c->left);
    } else {
      unsupported("the condition " + spellItems(items));
    }
  }
  if (at != items.size()) unsupported("the condition " + spellItems(items));
  return c;
}

// A run of condition items: OR binds loosest, then AND (not the AND of a BETWEEN), then
// NOT, parentheses, and last a predicate (items with an expression).
std::unique_ptr<Cond> Compiler::compileSeq(const std::vector<Node*>& items) {
  Nesting nesting(this);
  if (items.empty()) unsupported("an empty condition");
  if (items.size() == 1) return compileCond(items[0]);
  auto split = [&](const char* word, CondOp op) -> std::unique_ptr<Cond> {
    auto c = std::make_unique<Cond>();
    c->op = op;
    std::vector<Node*> part;
    bool between = false;
    for (Node* i : items) {
      if (isKw(i, "BETWEEN")) between = true;
      if (isKw(i, word) && !(op == CondOp::And && between)) {
        c->kids.push_back(compileSeq(part));
        part.clear();
        continue;
      }
      if (between && isKw(i, "AND")) between = false;
      part.push_back(i);
    }
    c->kids.push_back(compileSeq(part));
    return c;
  };
  bool hasOr = false, hasAnd = false, hasExpr = false, between = false;
  for (Node* i : items) {
    hasOr |= isKw(i, "OR");
    if (isKw(i, "BETWEEN")) between = true;
    else if (isKw(i, "AND")) (between ? between = false : hasAnd = true);
    hasExpr |= is(i, "expression");
  }
  if (hasOr) return split("OR", CondOp::Or);
  if (hasAnd) return split("AND", CondOp::And);
  if (isKw(items[0], "NOT")) {
    auto c = std::make_unique<Cond>();
    c->op = CondOp::Not;
    c->kids.push_back(compileSeq(std::vector<Node*>(items.begin() + 1, items.end())));
    return c;
  }
  if (items.size() >= 3 && isText(items[0], "(") && isText(items.back(), ")"))
    return compileSeq(std::vector<Node*>(items.begin() + 1, items.end() - 1));
  if (isKw(items[0], "EXISTS")) {
    auto c = std::make_unique<Cond>();
    c->op = CondOp::Exists;
    for (Node* i : items)
      if (is(i, "query")) c->sub = compileSubquery(i, Subquery::Use::Exists);
    if (!c->sub) unsupported("EXISTS without a query");
    return c;
  }
  if (!hasExpr) unsupported("the condition " + spellItems(items));
  std::vector<Node*> flat;
  for (Node* i : items) {
    if (i->terminal() || is(i, "expression") || is(i, "query")) flat.push_back(i);
    else flatten(i, &flat);
  }
  return compilePredicate(flat);
}

std::unique_ptr<Cond> Compiler::compileCond(Node* n) {
  Nesting nesting(this);
  if (n->terminal()) unsupported("the condition " + p_->describeToken(n->reductNumber(), n->string()));
  if (is(n, "expression")) unsupported("a condition without a comparison");
  bool predicate = is(n, "predicate");
  for (Node* c = n->child(); c && !predicate; c = c->nextSibling()) predicate = is(c, "expression");
  if (predicate) {
    std::vector<Node*> flat;
    flatten(n, &flat);
    return compilePredicate(flat);
  }
  return compileSeq(kids(n));
}

void Compiler::compileOrder(Node* orderBy) {
  std::vector<Node*> sortKeys;
  findAll(orderBy, "sort-key", &sortKeys);
  if (sortKeys.empty()) unsupported("an ORDER BY the driver does not know");
  for (Node* sk : sortKeys) {
    Key key;
    for (Node* c = sk->child(); c; c = c->nextSibling()) key.desc |= isKw(c, "DESC");
    Node* exprNode = find(sk, "expression");
    if (!exprNode) unsupported("a sort key the driver does not know");
    // A bare name that is an output's alias, or a position, means that output (SQLite's
    // reading); anything else is read over the table.
    std::string bare;
    if (bareName(exprNode, &bare))
      for (size_t i = 0; i < infos.size() && !key.ref; ++i)
        if (iequals(infos[i].name, bare.c_str())) key.ref = outputs[i].get();
    if (!key.ref) {
      std::unique_ptr<Expr> e = compileExpr(exprNode);
      if (e->op == Op::Const && e->fromNumberToken && e->type == Kind::Int) {
        if (e->constant.i < 1 || e->constant.i > static_cast<int64_t>(outputs.size())) {
          post(MsgOrderPosition) << static_cast<int32_t>(e->constant.i) << static_cast<uint32_t>(outputs.size());
          throw Failed();
        }
        key.ref = outputs[static_cast<size_t>(e->constant.i - 1)].get();
      } else {
        key.expr = std::move(e);
      }
    }
    const Expr* k = key.ref ? key.ref : key.expr.get();
    if (k->op == Op::Const || k->op == Op::Param) continue;  // a constant orders nothing
    if (keys.size() == KoSort::kMaxKeys - 1) unsupported("more than 63 sort keys");
    keys.push_back(std::move(key));
  }
}

// Text constants point at their own text once the expression stays where it is.
void fixConstants(Cond* c);
void fixConstants(Expr* e) {
  if (!e) return;
  if (e->op == Op::Const && e->type == Kind::Text)
    e->constant = Value::text(e->text.data(), static_cast<uint32_t>(e->text.size()));
  fixConstants(e->a.get());
  fixConstants(e->b.get());
  for (auto& a : e->args) fixConstants(a.get());
  for (CaseArm& arm : e->arms) {
    fixConstants(arm.when.get());
    fixConstants(arm.value.get());
    fixConstants(arm.then.get());
  }
}
void fixConstants(Cond* c) {
  if (!c) return;
  fixConstants(c->left.get());
  for (auto& a : c->args) fixConstants(a.get());
  for (auto& k : c->kids) fixConstants(k.get());
}

// ---- running it ------------------------------------------------------------------------------

// Sort records: per key a flag byte when the key can be NULL (0 NULL, 1 a value, so NULLs
// come first ascending and last descending, as in SQLite), then the value encoded so that
// unsigned bytes compare in value order: INTEGER columns in 4 bytes, other numbers in 8,
// texts up to kInlineText bytes whole (zero-padded), longer ones as a client key holding
// a pointer into the table. Last comes the row number, which the cursor reads the row by.
constexpr uint32_t kInlineText = 64;

struct KeyLayout {
  const Expr* expr;
  Kind kind;
  uint32_t offset;
  uint32_t flag;    // 1 when a NULL flag byte comes first, else 0
  uint32_t length;  // bytes after the flag
  bool pointer;     // a long text: pointer and length
  bool int32;       // an INTEGER column: 4 bytes
  bool mixed;       // a computed integer, which may overflow to a real: 17 bytes (putMixed)
  bool copy;        // a computed text: copied aside while the sort holds it
};

void putBigEndian(unsigned char* p, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

uint64_t orderedBits(double d) {
  if (d == 0) d = 0;  // -0 and 0 are one value
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return (bits >> 63) ? ~bits : bits | (1ull << 63);
}

// A number that may be an integer or a real, in an order of numbers: its double, then
// (for the integers a double cannot tell apart) the integer's exact value, then 0 for an
// integer and 1 for a real. A real that is a whole number counts as that integer (past
// the integers, as the largest).
void putMixed(unsigned char* p, const Value& v) {
  constexpr double kTwo63 = 9223372036854775808.0;
  const double d = v.asDouble();
  putBigEndian(p, orderedBits(d), 8);
  int64_t exact = 0;
  if (v.kind == Kind::Int) exact = v.i;
  else if (d >= kTwo63) exact = INT64_MAX;
  else if (d >= -kTwo63 && d == std::trunc(d)) exact = static_cast<int64_t>(d);
  putBigEndian(p + 8, static_cast<uint64_t>(exact) ^ (1ull << 63), 8);
  p[16] = v.kind == Kind::Int ? 0 : 1;
}

int16_t compareTextRefs(void*, const void* a, const void* b) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  if (x[0] != y[0]) return x[0] < y[0] ? -1 : 1;
  if (!x[0]) return 0;
  const char *xs, *ys;
  uint32_t xn, yn;
  std::memcpy(&xs, x + 1, sizeof xs);
  std::memcpy(&ys, y + 1, sizeof ys);
  std::memcpy(&xn, x + 1 + sizeof xs, sizeof xn);
  std::memcpy(&yn, y + 1 + sizeof ys, sizeof yn);
  int c = std::memcmp(xs, ys, std::min(xn, yn));
  if (c) return c < 0 ? -1 : 1;
  return xn < yn ? -1 : xn > yn;
}

// The layout of a sort key for e's values at offset: a column's by what the table holds,
// a computed number as a mixed number, a computed text by pointer to a copy.
KeyLayout keyLayout(const Expr* e, const Table* table, uint32_t offset) {
  KeyLayout l{e, e->type, offset, 1, 8, false, false, false, false};
  if (e->op != Op::Column && e->type == Kind::Text) {
    l.pointer = l.copy = true;
    l.length = sizeof(const char*) + sizeof(uint32_t);
  } else if (e->op != Op::Column && e->type != Kind::Real) {
    l.mixed = true;
    l.length = 17;
  } else if (e->op == Op::Column) {
    const TableColumn& col = table->columns[static_cast<size_t>(e->column)];
    l.flag = col.hasNull ? 1 : 0;
    if (e->type == Kind::Text) {
      if (col.maxLength <= kInlineText) l.length = col.maxLength;
      else l.pointer = true, l.flag = 1, l.length = sizeof(const char*) + sizeof(uint32_t);
    } else if (col.sqlType == SQL_INTEGER) {
      l.int32 = true;
      l.length = 4;
    }
  }
  return l;
}

// Writes v at its key's place of a zeroed record; a text that would go with the row is
// kept in arena first.
void putKey(const KeyLayout& l, Value v, unsigned char* record, TextArena* arena) {
  unsigned char* p = record + l.offset;
  if (v.isNull()) return;
  if (l.flag) *p++ = 1;
  if (l.kind == Kind::Text) {
    if (v.kind != Kind::Text) {
      const std::string t = textOf(v);
      v = Value::text(arena->keep(t.data(), static_cast<uint32_t>(t.size())), static_cast<uint32_t>(t.size()));
    } else if (l.copy) {
      v = arena->keep(v);
    }
    if (l.pointer) {
      std::memcpy(p, &v.s, sizeof v.s);
      std::memcpy(p + sizeof v.s, &v.n, sizeof v.n);
    } else {
      std::memcpy(p, v.s, std::min(v.n, l.length));
    }
    return;
  }
  if (v.kind == Kind::Text) {  // a computed number that came out as a text: in the numbers' order
    Value x;
    v = numericValue(v, &x) ? x : Value::integer(0);
  }
  if (l.mixed) putMixed(p, v);
  else if (l.int32 && v.kind == Kind::Int) putBigEndian(p, static_cast<uint32_t>(v.i) ^ (1u << 31), 4);
  else if (l.kind == Kind::Int && v.kind == Kind::Int) putBigEndian(p, static_cast<uint64_t>(v.i) ^ (1ull << 63), 8);
  else putBigEndian(p, orderedBits(v.asDouble()), 8);
}

// Adds the keys of layout[from, to) to a sort, ascending unless desc says otherwise;
// *count is the number of keys the sort has (a key of no bytes is none).
KoStatus addSortKeys(KoSort* sort, const std::vector<KeyLayout>& layout, size_t from, size_t to,
                     const std::vector<bool>& desc, uint32_t* count) {
  for (size_t i = from; i < to; ++i) {
    const KeyLayout& l = layout[i];
    uint16_t type = i < desc.size() && desc[i] ? KoSort::KeyDescending : 0;
    if (l.pointer) {
      if (sort->addKey(type | KoSort::KeyClient, l.offset, static_cast<uint16_t>(1 + l.length))) return KoStatusFailed;
      sort->setKeyCompare((*count)++, compareTextRefs, nullptr);
    } else if (l.flag + l.length) {
      if (sort->addKey(type, l.offset, static_cast<uint16_t>(l.flag + l.length))) return KoStatusFailed;
      ++*count;
    }
  }
  return KoStatusOk;
}

// Adds to sort a record for every row of the table that passes where: the keys of layout,
// then the row number in the last 4 bytes; *added counts them. Fails when watch says the
// statement was cancelled or ran out of time.
KoStatus sortRows(KoSort* sort, const Table* table, const Cond* where, const std::vector<KeyLayout>& layout,
                  uint32_t recordLength, Scratch& scratch, TextArena* arena, Watch* watch, uint32_t* added) {
  std::vector<unsigned char> record(recordLength);
  const uint32_t rows = table ? table->rows : 1;
  for (uint32_t row = 0; row < rows; ++row) {
    if (watch->due()) return KoStatusFailed;
    scratch.used = 0;
    if (where && test(*where, table, row, scratch) != kTrue) continue;
    std::memset(record.data(), 0, recordLength);
    for (const KeyLayout& l : layout) putKey(l, eval(*l.expr, table, row, scratch), record.data(), arena);
    putBigEndian(record.data() + recordLength - 4, row, 4);
    if (sort->addRecord(record.data())) return KoStatusFailed;
    ++*added;
  }
  return KoStatusOk;
}

uint32_t rowOf(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

class QueryPlan;

// Rows are read from the sort this far ahead of the fetch; a row's cells are prefetched
// kCellsAhead rows before it is fetched, the texts they point at kTextAhead rows before.
constexpr size_t kReadAhead = 64;
constexpr size_t kCellsAhead = 32;
constexpr size_t kTextAhead = 12;

class QueryResult : public ResultSet {
 public:
  QueryResult(const QueryPlan* plan, std::shared_ptr<Table> table, SQLULEN maxRows, Stmt* stmt);
  KoStatus start();
  KoStatus next(bool* got) override {
    try {  // an expression may fail (a text that is no number ...)
      if (advance(got)) return KoStatusFailed;
      if (*got) load(row_);
      return KoStatusOk;
    } catch (const Failed&) {
      return KoStatusFailed;
    }
  }
  KoStatus skip(bool* got) override {
    try {
      return advance(got);
    } catch (const Failed&) {
      return KoStatusFailed;
    }
  }
  Value get(uint32_t col) override { return current_[col]; }
  SQLLEN rowCount() const override { return count_; }
  bool comesBack() const override { return true; }
  uint32_t mark() const override { return row_; }
  KoStatus restore(uint32_t mark) override {
    try {
      load(row_ = mark);
      return KoStatusOk;
    } catch (const Failed&) {
      return KoStatusFailed;
    }
  }

 private:
  // To the next row (row_), its values not read; inlined into next, where rows stream.
  __attribute__((always_inline)) inline KoStatus advance(bool* got);
  void load(uint32_t row);
  TextArena arena_;  // computed texts the sort orders by
  uint32_t row_ = 0;
  Watch* watch_;  // the statement's: cancel and timeout
  const QueryPlan* plan_;
  std::shared_ptr<Table> table_;
  SQLULEN maxRows_;
  uint32_t scan_ = 0;      // next row of the table to look at (unsorted)
  uint64_t produced_ = 0;  // rows handed out
  SQLLEN count_ = -1;
  std::unique_ptr<KoSort> sort_;
  std::vector<KeyLayout> layout_;
  uint32_t recordLength_ = 0;
  KoStatus readAhead();
  void* pending_ = nullptr;  // the sort's first record, read when the statement ran
  bool first_ = true;
  bool sortEnded_ = false;
  // Rows read from the sort before they are fetched, their cells and texts prefetched:
  // sorted rows lie all over the table, and waiting for memory row by row is what costs.
  std::vector<uint32_t> ahead_;
  size_t aheadAt_ = 0;
  Dbc* dbc_;
  std::vector<Value> current_;
  Scratch scratch_;
};

// A grouped query (aggregates, GROUP BY, HAVING) or SELECT DISTINCT: the rows that pass
// WHERE are sorted by their group's key through KoSort (which spills to a temporary file
// when they are many), each group's aggregates are computed as its rows come out in order,
// and the groups that pass HAVING are kept as rows, ordered by ORDER BY through a second
// sort. Without GROUP BY the whole table is one group, read without a sort.
class GroupResult : public ResultSet {
 public:
  GroupResult(const QueryPlan* plan, std::shared_ptr<Table> table, SQLULEN maxRows, Stmt* stmt);
  KoStatus start() {
    try {
      return run();
    } catch (const Failed&) {
      return KoStatusFailed;
    }
  }
  KoStatus next(bool* got) override {
    *got = ++pos_ < order_.size() && !(maxRows_ && pos_ >= maxRows_);
    return KoStatusOk;
  }
  Value get(uint32_t col) override { return rows_[order_[pos_] * width_ + col]; }
  SQLLEN rowCount() const override { return count_; }

 private:
  KoStatus run();
  KoStatus groupInMemory(const std::vector<KeyLayout>& layout, uint32_t keyLength, bool* done);
  KoStatus sortedPass(const std::vector<KeyLayout>& groupLayout, uint32_t groupLength, size_t pass);
  KoStatus orderGroups();
  void add(uint32_t row, bool newDistinct, Accumulator* accs, size_t pass);
  void finishGroup(uint32_t row, Accumulator* accs, size_t group);
  // The DISTINCT aggregates of the later arguments, a row of slots a group, from the passes
  // before the last.
  std::vector<Value> stored_;
  const QueryPlan* plan_;
  std::shared_ptr<Table> table_;
  SQLULEN maxRows_;
  Dbc* dbc_;
  Watch* watch_;  // the statement's: cancel and timeout
  std::vector<Accumulator> accs_;
  std::vector<Value> aggValues_;
  std::vector<Value> rows_;  // width_ values a group: the outputs, then the sort keys
  size_t width_ = 0;
  std::vector<uint32_t> order_;  // the groups in the order they are fetched
  size_t pos_ = static_cast<size_t>(-1);
  SQLLEN count_ = 0;
  TextArena arena_;
  Scratch scratch_;
};

class QueryPlan : public Plan {
 public:
  explicit QueryPlan(Compiler&& c)
      : table(std::move(c.table)), infos(std::move(c.infos)), outputs(std::move(c.outputs)),
        where(std::move(c.where)), keys(std::move(c.keys)), aggs(std::move(c.aggs)),
        groupKeys(std::move(c.groupKeys)), having(std::move(c.having)), grouped(c.grouped || c.distinct), subqueries(std::move(c.subqueries)) {
    params = std::move(c.params);
    for (auto& o : outputs) fixConstants(o.get());
    fixConstants(where.get());
    for (auto& k : keys) fixConstants(k.expr.get());
    for (auto& a : aggs) fixConstants(a.arg.get());
    fixConstants(having.get());
    for (auto& g : (c.distinct ? outputs : groupKeys)) groupBy.push_back(g.get());
    for (auto& a : aggs) {
      int d = -1;
      for (size_t i = 0; a.distinct && i < distinctArgs.size() && d < 0; ++i)
        if (nameOf(*distinctArgs[i]) == nameOf(*a.arg)) d = static_cast<int>(i);
      if (a.distinct && d < 0) {
        d = static_cast<int>(distinctArgs.size());
        distinctArgs.push_back(a.arg.get());
      }
      distinctOf.push_back(d);
    }
  }
  const std::vector<ColumnInfo>& columns() const override { return infos; }
  std::unique_ptr<ResultSet> execute(Stmt* stmt) override {
    std::shared_ptr<Table> t = table;
    if (t) {  // a table changed on disk since the statement was prepared is read again when
              // its columns are the same
      std::shared_ptr<Table> now = stmt->dbc->openTable(t->name, true);
      if (!now) return nullptr;
      bool same = now->columns.size() == t->columns.size();
      for (size_t i = 0; same && i < t->columns.size(); ++i)
        same = now->columns[i].sqlType == t->columns[i].sqlType && now->columns[i].name == t->columns[i].name;
      if (same) t = now;
    }
    for (auto& sub : subqueries) {
      sub->stmt = stmt;
      if (!sub->correlated && !sub->run(stmt)) return nullptr;
    }
    if (grouped) {
      auto g = std::make_unique<GroupResult>(this, t, stmt->maxRows, stmt);
      if (g->start()) return nullptr;
      return g;
    }
    auto r = std::make_unique<QueryResult>(this, t, stmt->maxRows, stmt);
    try {
      if (r->start()) return nullptr;
    } catch (const Failed&) {
      return nullptr;
    }
    return r;
  }

  std::shared_ptr<Table> table;
  std::vector<ColumnInfo> infos;
  std::vector<std::unique_ptr<Expr>> outputs;
  std::unique_ptr<Cond> where;
  std::vector<Compiler::Key> keys;
  std::vector<Compiler::AggSlot> aggs;
  std::vector<std::unique_ptr<Expr>> groupKeys;
  std::unique_ptr<Cond> having;
  bool grouped;
  std::vector<const Expr*> groupBy;  // the GROUP BY columns, or DISTINCT's outputs
  // The arguments of the DISTINCT aggregates, and for each aggregate its argument's number
  // there (-1: not DISTINCT).
  std::vector<const Expr*> distinctArgs;
  std::vector<int> distinctOf;
  std::vector<std::shared_ptr<Subquery>> subqueries;  // run before the rows are read
};

GroupResult::GroupResult(const QueryPlan* plan, std::shared_ptr<Table> table, SQLULEN maxRows, Stmt* stmt)
    : plan_(plan), table_(std::move(table)), maxRows_(maxRows), dbc_(stmt->dbc), watch_(&stmt->watch) {
  columns = plan->infos;
  for (auto& a : plan->aggs) accs_.emplace_back(a.kind);
  aggValues_.resize(accs_.size());
  width_ = plan->outputs.size() + plan->keys.size();
}

// One row of the current group: its values go to the aggregates of this pass (a DISTINCT
// aggregate's only when the row brings a new value; the others' in pass 0).
void GroupResult::add(uint32_t row, bool newDistinct, Accumulator* accs, size_t pass) {
  scratch_.used = 0;
  for (size_t i = 0; i < plan_->aggs.size(); ++i) {
    const Compiler::AggSlot& a = plan_->aggs[i];
    const int d = plan_->distinctOf[i];
    if (d >= 0 ? static_cast<size_t>(d) != pass || !newDistinct : pass != 0) continue;
    if (!accs[i].add(a.arg ? eval(*a.arg, table_.get(), row, scratch_) : Value())) throw Failed();
  }
}

// The group whose first row is row is complete: it becomes a result row if HAVING lets it.
void GroupResult::finishGroup(uint32_t row, Accumulator* accs, size_t group) {
  for (size_t i = 0; i < aggValues_.size(); ++i)
    aggValues_[i] = plan_->distinctOf[i] > 0 ? stored_[group * aggValues_.size() + i] : accs[i].result();
  scratch_.used = 0;
  scratch_.aggs = aggValues_.data();
  if (!plan_->having || test(*plan_->having, table_.get(), row, scratch_) == kTrue) {
    for (auto& o : plan_->outputs) rows_.push_back(arena_.keep(eval(*o, table_.get(), row, scratch_)));
    for (auto& k : plan_->keys) {
      if (k.ref) {
        for (size_t i = 0; i < plan_->outputs.size(); ++i)
          if (plan_->outputs[i].get() == k.ref) rows_.push_back(rows_[rows_.size() - (rows_.size() % width_) + i]);
      } else {
        rows_.push_back(arena_.keep(eval(*k.expr, table_.get(), row, scratch_)));
      }
    }
  }
  scratch_.aggs = nullptr;
  for (size_t i = 0; i < aggValues_.size(); ++i) accs[i].reset();
}

// The groups met so far, by their key bytes: elements point at a group's number (4 bytes)
// followed by its key.
class GroupSet : public KoSet {
 public:
  // Groups past this many go through the sort: the set's table stays within its 16-bit
  // bucket count and sized once.
  static constexpr uint16_t kMaxGroups = 16384;
  explicit GroupSet(uint32_t keyLength) : keyLength_(keyLength) {}
  KoStatus start() { return initialize(kMaxGroups); }
  static uint32_t hashOf(const unsigned char* key, uint32_t n) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (uint32_t i = 0; i < n; ++i) h = (h ^ key[i]) * 16777619u;
    return h;
  }
  uint32_t doHash(const void* element) const override {
    return hashOf(static_cast<const unsigned char*>(element) + 4, keyLength_);
  }
  unsigned int areEqual(const void* a, const void* b) const override {
    return std::memcmp(static_cast<const unsigned char*>(a) + 4, static_cast<const unsigned char*>(b) + 4, keyLength_) == 0;
  }
  // The number of key's group, or -1 when it has none yet.
  int64_t group(const unsigned char* key, uint32_t hash) const {
    struct Key {
      const unsigned char* bytes;
      uint32_t n;
    } k{key, keyLength_};
    const int32_t bucket = probe(hash, [](const void* element, const void* arg) {
      const Key* x = static_cast<const Key*>(arg);
      return std::memcmp(static_cast<const unsigned char*>(element) + 4, x->bytes, x->n) == 0;
    }, &k);
    if (bucket < 0) return -1;
    uint32_t g;
    std::memcpy(&g, getBucket(static_cast<uint16_t>(bucket)), 4);
    return g;
  }
  using KoSet::add;
  using KoSet::getElement;

 private:
  uint32_t keyLength_;
};

// Groups by a hash set while they are few (and their keys are bytes that can be hashed):
// each row goes straight to its group's aggregates, without a sort of every row. *done
// false when the groups turned out too many: nothing is kept, the sort takes over.
KoStatus GroupResult::groupInMemory(const std::vector<KeyLayout>& layout, uint32_t keyLength, bool* done) {
  *done = false;
  GroupSet set(keyLength);
  if (set.start()) return KoStatusFailed;
  std::vector<Accumulator> accs;
  std::vector<uint32_t> firstRows;
  TextArena keys;
  const size_t slots = plan_->aggs.size();
  std::vector<unsigned char> record(keyLength + 4);
  const uint32_t rows = table_ ? table_->rows : 1;
  for (uint32_t row = 0; row < rows; ++row) {
    scratch_.used = 0;
    if (plan_->where && test(*plan_->where, table_.get(), row, scratch_) != kTrue) continue;
    std::memset(record.data() + 4, 0, keyLength);
    for (const KeyLayout& l : layout) putKey(l, eval(*l.expr, table_.get(), row, scratch_), record.data() + 4, &arena_);
    const uint32_t hash = GroupSet::hashOf(record.data() + 4, keyLength);
    int64_t g = set.group(record.data() + 4, hash);
    if (g < 0) {
      if (firstRows.size() == GroupSet::kMaxGroups) return KoStatusOk;
      g = static_cast<int64_t>(firstRows.size());
      const uint32_t number = static_cast<uint32_t>(g);
      std::memcpy(record.data(), &number, 4);
      if (set.add(const_cast<char*>(keys.keep(reinterpret_cast<const char*>(record.data()), keyLength + 4))))
        return KoStatusFailed;
      firstRows.push_back(row);
      for (size_t i = 0; i < slots; ++i) accs.emplace_back(plan_->aggs[i].kind);
    }
    add(row, true, accs.data() + static_cast<size_t>(g) * slots, 0);
  }
  // The groups in the order of their keys, as the sort would have made them.
  KoSort sort(static_cast<uint16_t>(keyLength + 4));
  uint32_t count = 0;
  std::vector<KeyLayout> shifted = layout;
  for (KeyLayout& l : shifted) l.offset += 4;
  if (addSortKeys(&sort, shifted, 0, shifted.size(), {}, &count)) return KoStatusFailed;
  for (uint16_t i = 0; i < set.getEntryCount(); ++i)
    if (sort.addRecord(set.getElement(i))) return KoStatusFailed;
  for (;;) {
    void* r = nullptr;
    if (sort.getSorted(&r)) return KoStatusFailed;
    if (!r) break;
    uint32_t g;
    std::memcpy(&g, r, 4);
    finishGroup(firstRows[g], accs.data() + static_cast<size_t>(g) * slots, g);
  }
  if (dbc_->trace)
    dbc_->traceLine("    GROUP BY: " + std::to_string(rows) + " rows read into " + std::to_string(firstRows.size()) +
                    " groups, grouped in memory");
  *done = true;
  return KoStatusOk;
}

KoStatus GroupResult::run() {
  const uint32_t rows = table_ ? table_->rows : 1;
  if (plan_->groupBy.empty() && plan_->distinctArgs.empty()) {  // one group of every row
    uint32_t first = 0;
    bool any = false;
    for (uint32_t row = 0; row < rows; ++row) {
      scratch_.used = 0;
      if (plan_->where && test(*plan_->where, table_.get(), row, scratch_) != kTrue) continue;
      if (!any) first = row, any = true;
      add(row, true, accs_.data(), 0);
    }
    finishGroup(first, accs_.data(), 0);
    return orderGroups();
  }
  // The group key's layout in a record.
  std::vector<KeyLayout> layout;
  uint32_t offset = 0;
  for (const Expr* g : plan_->groupBy) {
    layout.push_back(keyLayout(g, table_.get(), offset));
    offset += layout.back().flag + layout.back().length;
  }
  bool hashable = plan_->distinctArgs.empty();
  for (const KeyLayout& l : layout) hashable &= !l.pointer;
  if (hashable) {
    bool done = false;
    if (groupInMemory(layout, offset, &done)) return KoStatusFailed;
    if (done) return orderGroups();
  }
  // A pass a DISTINCT argument, the first's last (with the other aggregates).
  for (size_t pass = std::max<size_t>(plan_->distinctArgs.size(), 1); pass-- > 0;)
    if (sortedPass(layout, offset, pass)) return KoStatusFailed;
  return orderGroups();
}

// The rows sorted by their group's key (then by the pass's DISTINCT argument, then the row
// number); each group's aggregates of this pass are computed as its rows come out.
KoStatus GroupResult::sortedPass(const std::vector<KeyLayout>& groupLayout, uint32_t groupLength, size_t pass) {
  std::vector<KeyLayout> layout = groupLayout;
  uint32_t offset = groupLength;
  if (pass < plan_->distinctArgs.size()) {
    layout.push_back(keyLayout(plan_->distinctArgs[pass], table_.get(), offset));
    offset += layout.back().flag + layout.back().length;
  }
  const uint32_t recordLength = offset + 4;
  KoSort sort(static_cast<uint16_t>(recordLength));
  uint32_t groupKeys = 0, allKeys = 0;
  if (addSortKeys(&sort, layout, 0, plan_->groupBy.size(), {}, &groupKeys)) return KoStatusFailed;
  allKeys = groupKeys;
  if (addSortKeys(&sort, layout, plan_->groupBy.size(), layout.size(), {}, &allKeys)) return KoStatusFailed;
  if (sort.addKey(0, recordLength - 4, 4)) return KoStatusFailed;  // a group's first row is its first in the table
  uint32_t added = 0;
  if (sortRows(&sort, table_.get(), plan_->where.get(), layout, recordLength, scratch_, &arena_, watch_, &added))
    return KoStatusFailed;
  const size_t slots = accs_.size();
  auto endGroup = [&](uint32_t first, size_t group) {
    if (!pass) return finishGroup(first, accs_.data(), group);
    if (stored_.size() < (group + 1) * slots) stored_.resize((group + 1) * slots);
    for (size_t i = 0; i < slots; ++i)
      if (plan_->distinctOf[i] == static_cast<int>(pass)) {
        stored_[group * slots + i] = arena_.keep(accs_[i].result());
        accs_[i].reset();
      }
  };
  uint32_t first = 0;
  size_t group = 0;
  bool any = false;
  for (;;) {
    void* r = nullptr;
    uint32_t equal = 0;
    if (sort.getSortedWithCompare(&r, &equal)) return KoStatusFailed;
    if (!r) break;
    const uint32_t row = rowOf(static_cast<const unsigned char*>(r) + recordLength - 4);
    const bool newGroup = !any || equal < groupKeys;
    if (newGroup) {
      if (any) endGroup(first, group++);
      first = row;
      any = true;
    }
    add(row, newGroup || equal < allKeys, accs_.data(), pass);
  }
  if (any || plan_->groupBy.empty()) endGroup(first, group);  // without GROUP BY, a row even of no rows
  if (dbc_->trace && !pass)
    dbc_->traceLine("    GROUP BY: " + std::to_string(added) + " rows in " + std::to_string(rows_.size() / std::max<size_t>(width_, 1)) +
                    " groups, sorted " + (sort.isSpilled() ? "in " + std::to_string(sort.getRunCount()) +
                                                                 " runs spilled to a temporary file"
                                                           : std::string("in memory")));
  return KoStatusOk;
}

// The groups in ORDER BY's order (else as they were made).
KoStatus GroupResult::orderGroups() {
  const size_t groups = width_ ? rows_.size() / width_ : 0;
  count_ = static_cast<SQLLEN>(maxRows_ && groups > maxRows_ ? maxRows_ : groups);
  order_.clear();
  if (plan_->keys.empty()) {
    for (size_t g = 0; g < groups; ++g) order_.push_back(static_cast<uint32_t>(g));
    return KoStatusOk;
  }
  std::vector<KeyLayout> layout;
  std::vector<bool> desc;
  uint32_t offset = 0;
  for (auto& k : plan_->keys) {
    const Expr* e = k.ref ? k.ref : k.expr.get();
    layout.push_back(keyLayout(e, table_.get(), offset));
    layout.back().copy = false;  // the group rows' texts stay
    offset += layout.back().flag + layout.back().length;
    desc.push_back(k.desc);
  }
  const uint32_t recordLength = offset + 4;
  KoSort sort(static_cast<uint16_t>(recordLength));
  uint32_t count = 0;
  if (addSortKeys(&sort, layout, 0, layout.size(), desc, &count) || sort.addKey(0, recordLength - 4, 4))
    return KoStatusFailed;
  std::vector<unsigned char> record(recordLength);
  const size_t outputs = plan_->outputs.size();
  for (size_t g = 0; g < groups; ++g) {
    std::memset(record.data(), 0, recordLength);
    for (size_t i = 0; i < layout.size(); ++i) putKey(layout[i], rows_[g * width_ + outputs + i], record.data(), &arena_);
    putBigEndian(record.data() + recordLength - 4, static_cast<uint32_t>(g), 4);
    if (sort.addRecord(record.data())) return KoStatusFailed;
  }
  for (;;) {
    void* r = nullptr;
    if (sort.getSorted(&r)) return KoStatusFailed;
    if (!r) break;
    order_.push_back(rowOf(static_cast<const unsigned char*>(r) + recordLength - 4));
  }
  return KoStatusOk;
}

QueryResult::QueryResult(const QueryPlan* plan, std::shared_ptr<Table> table, SQLULEN maxRows, Stmt* stmt)
    : watch_(&stmt->watch), plan_(plan), table_(std::move(table)), maxRows_(maxRows), dbc_(stmt->dbc) {
  columns = plan->infos;
  current_.resize(columns.size());
}

KoStatus QueryResult::start() {
  if (plan_->keys.empty()) return KoStatusOk;
  // Lay the keys out.
  uint32_t offset = 0;
  std::vector<bool> desc;
  for (auto& k : plan_->keys) {
    const KeyLayout l = keyLayout(k.ref ? k.ref : k.expr.get(), table_.get(), offset);
    offset += l.flag + l.length;
    layout_.push_back(l);
    desc.push_back(k.desc);
  }
  recordLength_ = offset + 4;  // the row number
  sort_ = std::make_unique<KoSort>(static_cast<uint16_t>(recordLength_));
  uint32_t sortKeys = 0;
  if (addSortKeys(sort_.get(), layout_, 0, layout_.size(), desc, &sortKeys)) return KoStatusFailed;
  // Equal keys keep the table's order.
  if (sort_->addKey(0, recordLength_ - 4, 4)) return KoStatusFailed;

  uint32_t added = 0;
  if (sortRows(sort_.get(), table_.get(), plan_->where.get(), layout_, recordLength_, scratch_, &arena_, watch_,
               &added))
    return KoStatusFailed;
  count_ = added;
  if (maxRows_ && count_ > static_cast<SQLLEN>(maxRows_)) count_ = static_cast<SQLLEN>(maxRows_);
  // The sort finishes (sorts the last load, merges runs) at its first read.
  if (sort_->getFirstRecord(&pending_)) return KoStatusFailed;
  if (dbc_->trace)
    dbc_->traceLine("    ORDER BY: " + std::to_string(added) + " rows of " + std::to_string(recordLength_) +
                    " bytes sorted " + (sort_->isSpilled() ? "in " + std::to_string(sort_->getRunCount()) +
                                                                 " runs spilled to a temporary file"
                                                           : std::string("in memory")));
  return KoStatusOk;
}

KoStatus QueryResult::readAhead() {
  ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<long>(aheadAt_));  // keeps the rows not yet fetched
  aheadAt_ = 0;
  const bool starting = ahead_.empty();
  while (ahead_.size() < kReadAhead && !sortEnded_) {
    void* record = pending_;
    if (!first_ && sort_->getNextRecord(&record)) return KoStatusFailed;
    first_ = false;
    if (!record) {
      sortEnded_ = true;
      break;
    }
    uint32_t row = rowOf(static_cast<const unsigned char*>(record) + recordLength_ - 4);
    if (starting && table_ && ahead_.size() < kCellsAhead) table_->prefetchCells(row);
    ahead_.push_back(row);
  }
  return KoStatusOk;
}

void QueryResult::load(uint32_t row) {
  scratch_.used = 0;
  for (size_t c = 0; c < plan_->outputs.size(); ++c) current_[c] = eval(*plan_->outputs[c], table_.get(), row, scratch_);
}

inline KoStatus QueryResult::advance(bool* got) {
  *got = false;
  if (maxRows_ && produced_ >= maxRows_) return KoStatusOk;
  if (sort_) {
    if (ahead_.size() - aheadAt_ <= kCellsAhead && !sortEnded_ && readAhead()) return KoStatusFailed;
    if (aheadAt_ == ahead_.size()) return KoStatusOk;
    if (table_) {
      if (aheadAt_ + kCellsAhead < ahead_.size()) table_->prefetchCells(ahead_[aheadAt_ + kCellsAhead]);
      if (aheadAt_ + kTextAhead < ahead_.size()) table_->prefetchTexts(ahead_[aheadAt_ + kTextAhead]);
    }
    row_ = ahead_[aheadAt_++];
  } else {
    const uint32_t rows = table_ ? table_->rows : 1;
    for (;;) {
      if (scan_ >= rows) return KoStatusOk;
      if (watch_->due()) return KoStatusFailed;
      uint32_t row = scan_++;
      scratch_.used = 0;
      if (plan_->where && test(*plan_->where, table_.get(), row, scratch_) != kTrue) continue;
      row_ = row;
      break;
    }
  }
  ++produced_;
  *got = true;
  return KoStatusOk;
}


// ---- CASE, CAST, subqueries and UNION ---------------------------------------------------------

std::unique_ptr<Expr> Compiler::compileCase(Node* n) {
  auto e = std::make_unique<Expr>();
  e->op = Op::Case;
  spell(n, &e->name);
  std::vector<const Expr*> results;
  for (Node* c = n->child(); c; c = c->nextSibling()) {
    if (is(c, "expression")) {
      e->a = compileExpr(c);  // the operand WHEN's values are matched with
    } else if (is(c, "when-clause")) {
      std::vector<Node*> parts;
      for (Node* k = c->child(); k; k = k->nextSibling())
        if (!k->terminal()) parts.push_back(k);
      if (parts.size() != 2) unsupported("the CASE arm " + spellItems(parts));
      CaseArm arm;
      if (e->a) {
        if (!is(parts[0], "expression")) unsupported("a condition after WHEN in a CASE with an operand");
        arm.value = compileExpr(parts[0]);
        coerce(*e->a, *arm.value);
      } else {
        arm.when = compileCond(parts[0]);
      }
      arm.then = compileExpr(parts[1]);
      results.push_back(arm.then.get());
      e->arms.push_back(std::move(arm));
    } else if (is(c, "else-clause")) {
      Node* x = find(c, "expression");
      if (!x) unsupported("an ELSE without a value");
      e->b = compileExpr(x);
      results.push_back(e->b.get());
    }
  }
  if (e->arms.empty()) unsupported("a CASE without WHEN");
  // The results' common kind: integers with reals are reals, anything with a text a text.
  for (const Expr* r : results) {
    if (r->type == Kind::Null || r->type == e->type) continue;
    if (e->type == Kind::Null) e->type = r->type;
    else if (e->type == Kind::Text || r->type == Kind::Text) e->type = Kind::Text;
    else e->type = Kind::Real;
  }
  return e;
}

std::unique_ptr<Expr> Compiler::compileCast(Node* n) {
  Node* x = find(n, "expression");
  Node* type = find(n, "data-type");
  if (!x || !type) unsupported("a CAST the driver does not know");
  std::string typeText;
  spell(type, &typeText);
  const std::string word = typeText.substr(0, typeText.find(' '));
  static const struct {
    const char* name;
    SQLSMALLINT sqlType;
  } kTypes[] = {{"CHAR", SQL_VARCHAR},    {"CHARACTER", SQL_VARCHAR}, {"VARCHAR", SQL_VARCHAR},
                {"LONGVARCHAR", SQL_VARCHAR}, {"INTEGER", SQL_BIGINT},  {"INT", SQL_BIGINT},
                {"SMALLINT", SQL_BIGINT}, {"TINYINT", SQL_BIGINT},    {"BIGINT", SQL_BIGINT},
                {"DOUBLE", SQL_DOUBLE},   {"REAL", SQL_DOUBLE},       {"FLOAT", SQL_DOUBLE},
                {"DECIMAL", SQL_DOUBLE},  {"NUMERIC", SQL_DOUBLE},    {"DATE", SQL_TYPE_DATE},
                {"TIME", SQL_TYPE_TIME},  {"TIMESTAMP", SQL_TYPE_TIMESTAMP}};
  auto e = std::make_unique<Expr>();
  for (const auto& t : kTypes)
    if (iequals(word, t.name)) e->sqlType = t.sqlType;
  if (!e->sqlType) unsupported("CAST to " + typeText);
  e->op = Op::Cast;
  e->type = kindOfSqlType(e->sqlType == SQL_BIGINT || e->sqlType == SQL_DOUBLE ? e->sqlType : SQL_VARCHAR);
  e->a = compileExpr(x);
  // Named as it is written: CAST(x AS VARCHAR(10)).
  std::string compact;
  for (char c : typeText) {
    if (c == ' ' && (compact.empty() || compact.back() == '(' || compact.back() == ',' || compact.back() == ' ')) continue;
    if ((c == '(' || c == ')' || c == ',') && !compact.empty() && compact.back() == ' ') compact.pop_back();
    compact += c;
    if (c == ',') compact += ' ';
  }
  e->name = "CAST(" + nameOf(*e->a) + " AS " + compact + ")";
  e->depth = e->a->depth + 1;
  checkDepth(e->depth);
  return e;
}

std::unique_ptr<Expr> Compiler::outerColumn(const std::string& qualifier, const std::string& column,
                                            const std::string& full) {
  const Compiler* o = outer_;
  const bool there = o && o->table &&
                     (qualifier.empty() ? o->table->findColumn(column) >= 0
                                        : iequals(qualifier, o->table->name.c_str()) ||
                                              (!o->tableAlias.empty() && iequals(qualifier, o->tableAlias.c_str())));
  if (!there || !subquery_) unsupported("a subquery that reads a column of a query two levels out (" + full + ")");
  const int index = o->table->findColumn(column);
  if (index < 0) {
    post(MsgNoColumn) << full.c_str();
    throw Failed();
  }
  subquery_->correlated = true;
  auto e = std::make_unique<Expr>();
  e->op = Op::Outer;
  e->column = index;
  e->sub = subquery_;
  e->type = kindOfSqlType(o->table->columns[static_cast<size_t>(index)].sqlType);
  e->name = full;
  return e;
}

bool Compiler::outerHas(const std::string& qualifier, const std::string& column) const {
  for (const Compiler* o = outer_; o; o = o->outer_) {
    if (!o->table) continue;
    if (qualifier.empty() ? o->table->findColumn(column) >= 0
                          : iequals(qualifier, o->table->name.c_str()) ||
                                (!o->tableAlias.empty() && iequals(qualifier, o->tableAlias.c_str())))
      return true;
  }
  return false;
}

// A subquery is compiled as a query of its own, whose plan runs before the statement's.
Subquery* Compiler::compileSubquery(Node* query, Subquery::Use use) {
  auto sub = std::make_shared<Subquery>();
  sub->use = use;
  Compiler inner(dbc_, p_);
  inner.outer_ = this;
  inner.subquery_ = sub.get();
  inner.nesting_ = nesting_;
  inner.compile(query);
  sub->plan = std::make_unique<QueryPlan>(std::move(inner));
  const size_t columns = sub->plan->columns().size();
  if (use != Subquery::Use::Exists && columns != 1) {
    post(MsgColumnCount) << "the subquery" << static_cast<uint32_t>(columns) << 1u;
    throw Failed();
  }
  subqueries.push_back(sub);
  return sub.get();
}

// Each query of a UNION is a plan of its own; ORDER BY names the result's columns by name
// or position.
void Compiler::compileUnion(Node* select) {
  std::vector<std::unique_ptr<Plan>> parts;
  std::vector<bool> distinct;
  for (Node* c = select->child(); c; c = c->nextSibling()) {
    Node* query = is(c, "query") ? c : is(c, "union-clause") ? find(c, "query") : nullptr;
    if (!query) continue;
    bool all = false;
    for (Node* k = c->child(); k && c != query; k = k->nextSibling()) all |= isKw(k, "ALL");
    Compiler part(dbc_, p_);
    part.outer_ = this;
    part.compile(query);
    distinct.push_back(!parts.empty() && !all);
    parts.push_back(std::make_unique<QueryPlan>(std::move(part)));
  }
  std::vector<std::pair<uint32_t, bool>> order;
  if (Node* orderBy = find(select, "order-by")) {
    const std::vector<ColumnInfo>& first = parts[0]->columns();
    std::vector<Node*> sortKeys;
    findAll(orderBy, "sort-key", &sortKeys);
    for (Node* sk : sortKeys) {
      bool desc = false;
      for (Node* c = sk->child(); c; c = c->nextSibling()) desc |= isKw(c, "DESC");
      Node* exprNode = find(sk, "expression");
      std::string bare, text;
      int64_t position = 0;
      if (exprNode) spell(exprNode, &text);
      if (exprNode && bareName(exprNode, &bare)) {
        for (size_t i = 0; i < first.size() && !position; ++i)
          if (iequals(first[i].name, bare.c_str())) position = static_cast<int64_t>(i) + 1;
        if (!position) {
          post(MsgNoColumn) << bare.c_str();
          throw Failed();
        }
      } else if (!parseInt(text.c_str(), static_cast<uint32_t>(text.size()), &position)) {
        unsupported("ORDER BY over a UNION by " + text + " (name a result column or give its position)");
      }
      if (position < 1 || position > static_cast<int64_t>(first.size())) {
        post(MsgOrderPosition) << static_cast<int32_t>(position) << static_cast<uint32_t>(first.size());
        throw Failed();
      }
      order.emplace_back(static_cast<uint32_t>(position - 1), desc);
    }
  }
  unionPlan = makeUnionPlan(std::move(parts), distinct, order, std::move(params));
  if (!unionPlan) throw Failed();
}

}  // namespace


// ---- the compiler for other statements ------------------------------------------------------

struct TreeCompiler::Impl {
  Impl(Dbc* dbc) : c(dbc, dbc->parser.get()) {}
  Compiler c;
  std::vector<std::unique_ptr<Expr>> exprs;
  std::unique_ptr<Cond> where;
  Scratch scratch;
};

TreeCompiler::TreeCompiler(Dbc* dbc) : impl_(std::make_unique<Impl>(dbc)) {}
TreeCompiler::~TreeCompiler() = default;

bool TreeCompiler::is(const KoReduction* n, const char* prod) const { return impl_->c.is(n, prod); }
bool TreeCompiler::isKeyword(const KoReduction* n, const char* word) const {
  if (!n || !n->terminal()) return false;
  const int16_t number = impl_->c.p_->keyword(word);
  return number >= 0 && n->reductNumber() == number;
}
const KoReduction* TreeCompiler::find(const KoReduction* n, const char* prod, const char* stop) const {
  return impl_->c.find(n, prod, stop);
}
std::vector<const KoReduction*> TreeCompiler::findAll(const KoReduction* n, const char* prod) const {
  std::vector<const KoReduction*> out;
  impl_->c.findAll(n, prod, &out);
  return out;
}
std::string TreeCompiler::identifierText(const KoReduction* n, bool* quoted) const {
  return impl_->c.identifierText(n, quoted);
}
std::string TreeCompiler::spell(const KoReduction* n) const {
  std::string s;
  if (n->terminal()) return n->string() ? n->string() : "";
  Compiler::spell(n, &s);
  return s;
}
void TreeCompiler::setTable(std::shared_ptr<Table> t) { impl_->c.table = std::move(t); }
void TreeCompiler::setStatement(const KoReduction* root) { impl_->c.root_ = root; }
std::unique_ptr<ParamSlots> TreeCompiler::takeParams() { return std::move(impl_->c.params); }

int TreeCompiler::addExpression(const KoReduction* n) {
  try {
    std::unique_ptr<Expr> e = impl_->c.compileExpr(n);
    fixConstants(e.get());
    impl_->exprs.push_back(std::move(e));
  } catch (const Failed&) {
    return -1;
  }
  return static_cast<int>(impl_->exprs.size() - 1);
}

bool TreeCompiler::setWhere(const KoReduction* whereClause) {
  std::vector<Node*> items;
  for (Node* c = whereClause->child(); c; c = c->nextSibling())
    if (!c->terminal()) items.push_back(c);
  try {
    if (items.empty()) impl_->c.unsupported("an empty WHERE clause");
    impl_->where = impl_->c.compileSeq(items);
    fixConstants(impl_->where.get());
  } catch (const Failed&) {
    return false;
  }
  return true;
}

Kind TreeCompiler::kindOf(int i) const { return impl_->exprs[static_cast<size_t>(i)]->type; }
void TreeCompiler::startRow() { impl_->scratch.used = 0; }
Value TreeCompiler::value(int i, const Table* t, uint32_t row) {
  return eval(*impl_->exprs[static_cast<size_t>(i)], t, row, impl_->scratch);
}
bool TreeCompiler::matches(const Table* t, uint32_t row) {
  return !impl_->where || test(*impl_->where, t, row, impl_->scratch) == kTrue;
}

std::unique_ptr<Plan> compileQuery(Dbc* dbc, const KoReduction* query) {
  Compiler c(dbc, dbc->parser.get());
  try {
    c.compile(query);
  } catch (const Failed&) {
    return nullptr;
  }
  return std::make_unique<QueryPlan>(std::move(c));
}

namespace {

// A statement is parsed into a tree of some hundreds of bytes a token, and the parse keeps
// notes of as many: past this many tokens it is refused before the parse starts.
constexpr size_t kMaxTokens = 100000;

// At least as many as the tokens the statement has: quoted texts and names, words and
// numbers, and every other byte that is not a blank.
size_t countTokens(const char* sql) {
  size_t n = 0;
  for (const char* p = sql; *p;) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c <= ' ') {
      ++p;
      continue;
    }
    ++n;
    if (c == '\'' || c == '"' || c == '`') {  // the lexer's quotes; one left open takes the rest
      const char close = static_cast<char>(c);
      for (++p; *p && *p != close; ++p) {}
      if (*p) ++p;  // a doubled quote counts as two texts side by side: still at least
    } else if (c == '_' || c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) {
      while (*p && (*p == '_' || *p == '.' || static_cast<unsigned char>(*p) >= 0x80 || (*p >= '0' && *p <= '9') ||
                    ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z')))
        ++p;
    } else {
      ++p;
    }
  }
  return n;
}

}  // namespace

std::unique_ptr<Plan> compileStatement(Dbc* dbc, const char* sql) {
  if (countTokens(sql) > kMaxTokens) {
    post(MsgTooComplex) << ("more than " + std::to_string(kMaxTokens) + " tokens").c_str();
    return nullptr;
  }
  if (!dbc->parser) {
    dbc->parser = SqlParser::make();
    if (!dbc->parser) return nullptr;
  }
  SqlParser* parser = dbc->parser.get();
  parser->resetFailure();
  KoReduction* root = nullptr;
  if (parser->parse(sql, &root)) {
    if (KoErrorKeeper::getLastError()) {  // the library said why: memory, or the parser's limits
      const uint16_t number = KoErrorKeeper::getLastErrorNumber();
      if (number == kMsgNestedTooDeeply || number == kMsgTooComplex) stampStates("42000");
      return nullptr;
    }
    KoError& e = post(MsgSyntax);
    e << parser->failToken().c_str();
    e << (parser->failExpected().empty() ? "nothing more" : parser->failExpected().c_str());
    return nullptr;
  }
  std::unique_ptr<KoReduction> tree(root);
  bool change = false;
  std::unique_ptr<Plan> plan = compileChange(dbc, root, &change);
  if (change) return plan;
  Compiler c(dbc, parser);
  try {
    c.compile(root);
  } catch (const Failed&) {
    return nullptr;
  }
  if (c.unionPlan) return std::move(c.unionPlan);
  return std::make_unique<QueryPlan>(std::move(c));
}

}  // namespace kodrv
