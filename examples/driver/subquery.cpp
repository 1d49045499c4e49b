// Subqueries, UNION and CAST. A subquery that reads nothing of the query around it runs once
// an execution, before the statement's rows are read: a scalar one keeps its value, EXISTS
// whether it had a row, IN its values as a sorted set that each outer row looks up. A UNION
// runs its queries one after the other into rows kept in memory, drops the duplicates of the
// parts joined with UNION and orders the rows by its ORDER BY.
#include <algorithm>
#include <cmath>

#include "drv.h"

namespace kodrv {

namespace {

// SQL_ATTR_MAX_ROWS limits what the application fetches, not what a subquery or a UNION's
// part reads: it is lifted while they run.
class AllRows {
 public:
  explicit AllRows(Stmt* s) : s_(s), kept_(s->maxRows) { s->maxRows = 0; }
  ~AllRows() { s_->maxRows = kept_; }
  AllRows(const AllRows&) = delete;
  AllRows& operator=(const AllRows&) = delete;

 private:
  Stmt* s_;
  SQLULEN kept_;
};

// Rows ordered as ORDER BY has them: NULL first, then numbers, then texts.
int compareOrNull(const Value& x, const Value& y) {
  if (x.isNull() || y.isNull()) return x.isNull() == y.isNull() ? 0 : x.isNull() ? -1 : 1;
  return compareValues(x, y);
}

}  // namespace

bool Subquery::run(Stmt* s) {
  scalar = Value();
  any = false;
  set.clear();
  setHasNull = false;
  texts_.clear();
  std::unique_ptr<ResultSet> rows;
  {
    AllRows all(s);
    rows = plan->execute(s);
  }
  if (!rows) return false;
  auto keep = [&](const Value& v) {
    if (v.kind != Kind::Text) return v;
    texts_.emplace_back(v.s, v.n);
    return Value::text(texts_.back().data(), v.n);
  };
  for (uint64_t n = 0;; ++n) {
    bool got = false;
    if (rows->next(&got)) return false;
    if (!got) break;
    if (use == Use::Exists) {
      any = true;
      break;
    }
    const Value v = rows->get(0);
    if (use == Use::Scalar) {
      if (n) {
        post(MsgCardinality);
        return false;
      }
      scalar = keep(v);
    } else if (v.isNull()) {
      setHasNull = true;
    } else {
      set.push_back(keep(v));
    }
  }
  if (use == Use::In) {
    std::sort(set.begin(), set.end(), [](const Value& a, const Value& b) { return compareValues(a, b) < 0; });
    set.erase(std::unique(set.begin(), set.end(), [](const Value& a, const Value& b) { return compareValues(a, b) == 0; }),
              set.end());
  }
  return true;
}

bool Subquery::contains(const Value& v) const {
  auto it = std::lower_bound(set.begin(), set.end(), v, [](const Value& a, const Value& b) { return compareValues(a, b) < 0; });
  return it != set.end() && compareValues(*it, v) == 0;
}

// ---- UNION -------------------------------------------------------------------------------

namespace {

class UnionPlan : public Plan {
 public:
  const std::vector<ColumnInfo>& columns() const override { return infos; }
  std::unique_ptr<ResultSet> execute(Stmt* stmt) override;

  std::vector<std::unique_ptr<Plan>> parts;
  std::vector<bool> distinct;
  std::vector<std::pair<uint32_t, bool>> order;
  std::vector<ColumnInfo> infos;
  std::vector<Kind> kinds;  // what each column's values are made into

 private:
  static void sortRows(std::vector<std::vector<Value>>* rows, const std::vector<std::pair<uint32_t, bool>>& keys) {
    std::stable_sort(rows->begin(), rows->end(), [&](const std::vector<Value>& a, const std::vector<Value>& b) {
      for (const auto& k : keys) {
        const int c = compareOrNull(a[k.first], b[k.first]);
        if (c) return k.second ? c > 0 : c < 0;
      }
      return false;
    });
  }
};

std::unique_ptr<ResultSet> UnionPlan::execute(Stmt* stmt) {
  const SQLULEN maxRows = stmt->maxRows;
  auto out = std::make_unique<RowsResult>();
  out->columns = infos;
  // The rows up to the last part joined with UNION lose their duplicates; the parts after
  // it (UNION ALL) are added as they come.
  size_t lastDistinct = 0;
  for (size_t i = 0; i < distinct.size(); ++i)
    if (distinct[i]) lastDistinct = i;
  std::vector<std::pair<uint32_t, bool>> all;
  for (uint32_t c = 0; c < infos.size(); ++c) all.emplace_back(c, false);
  AllRows allRows(stmt);
  for (size_t p = 0; p < parts.size(); ++p) {
    std::unique_ptr<ResultSet> rows = parts[p]->execute(stmt);
    if (!rows) return nullptr;
    for (;;) {
      bool got = false;
      if (rows->next(&got)) return nullptr;
      if (!got) break;
      std::vector<Value> row(infos.size());
      std::vector<std::string> made;  // numbers as text for a text column
      made.reserve(infos.size());
      for (uint32_t c = 0; c < infos.size(); ++c) {
        Value v = rows->get(c);
        if (kinds[c] == Kind::Real && v.kind == Kind::Int) {
          v = Value::real(static_cast<double>(v.i));
        } else if (kinds[c] == Kind::Text && v.isNumber()) {
          made.push_back(textOf(v));
          v = Value::text(made.back().data(), static_cast<uint32_t>(made.back().size()));
        }
        row[c] = v;
      }
      out->addRow(std::move(row));  // copies the texts
    }
    if (p == lastDistinct && lastDistinct) {
      sortRows(&out->rows, all);
      out->rows.erase(std::unique(out->rows.begin(), out->rows.end(),
                                  [](const std::vector<Value>& a, const std::vector<Value>& b) {
                                    for (size_t c = 0; c < a.size(); ++c)
                                      if (compareOrNull(a[c], b[c])) return false;
                                    return true;
                                  }),
                      out->rows.end());
    }
  }
  if (!order.empty()) sortRows(&out->rows, order);
  if (maxRows && out->rows.size() > maxRows) out->rows.resize(static_cast<size_t>(maxRows));
  return out;
}

}  // namespace

std::unique_ptr<Plan> makeUnionPlan(std::vector<std::unique_ptr<Plan>> parts, const std::vector<bool>& distinct,
                                    const std::vector<std::pair<uint32_t, bool>>& order,
                                    std::unique_ptr<ParamSlots> params) {
  auto plan = std::make_unique<UnionPlan>();
  plan->infos = parts[0]->columns();
  for (size_t p = 1; p < parts.size(); ++p) {
    const std::vector<ColumnInfo>& cols = parts[p]->columns();
    if (cols.size() != plan->infos.size()) {
      post(MsgColumnCount) << ("query " + std::to_string(p + 1) + " of the UNION").c_str()
                           << static_cast<uint32_t>(cols.size()) << static_cast<uint32_t>(plan->infos.size());
      return nullptr;
    }
  }
  // A column is described with the type that holds every part's values: integers with
  // reals are reals, numbers with texts texts.
  for (size_t c = 0; c < plan->infos.size(); ++c) {
    ColumnInfo& info = plan->infos[c];
    Kind kind = kindOfSqlType(info.sqlType);
    for (size_t p = 1; p < parts.size(); ++p) {
      const ColumnInfo& other = parts[p]->columns()[c];
      const Kind k = kindOfSqlType(other.sqlType);
      if (other.nullable != info.nullable) info.nullable = SQL_NULLABLE_UNKNOWN;
      if (other.sqlType == info.sqlType) {
        info.size = std::max(info.size, other.size);
        info.digits = std::max(info.digits, other.digits);
        continue;
      }
      if (kind == Kind::Text || k == Kind::Text) {
        kind = Kind::Text;
        info.sqlType = SQL_VARCHAR;
        info.size = std::max<SQLULEN>({info.size, other.size, 255});
      } else if (kind == Kind::Real || k == Kind::Real) {
        kind = Kind::Real;
        info.sqlType = SQL_DOUBLE;
        info.size = 15;
      } else {
        info.sqlType = SQL_BIGINT;
        info.size = 19;
      }
      info.baseColumn.clear();
      info.table.clear();
    }
    plan->kinds.push_back(kind);
  }
  plan->parts = std::move(parts);
  plan->distinct = distinct;
  plan->order = order;
  plan->params = std::move(params);
  return plan;
}

// ---- CAST --------------------------------------------------------------------------------

namespace {

// The digits of s[at, at + n) as a number; -1 when one is not a digit.
int digitsAt(const std::string& s, size_t at, size_t n) {
  if (at + n > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool validDate(const std::string& s) {
  const int y = digitsAt(s, 0, 4), m = digitsAt(s, 5, 2), d = digitsAt(s, 8, 2);
  if (y < 0 || m < 1 || m > 12 || d < 1 || s[4] != '-' || s[7] != '-') return false;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] && !(m == 2 && d == 29 && !leap);
}

// hh:mm:ss at s[at], then optionally a fraction of a second to the end.
bool validTime(const std::string& s, size_t at) {
  const int h = digitsAt(s, at, 2), m = digitsAt(s, at + 3, 2), sec = digitsAt(s, at + 6, 2);
  if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59 || s[at + 2] != ':' || s[at + 5] != ':') return false;
  size_t i = at + 8;
  if (i == s.size()) return true;
  if (s[i] != '.' || i + 1 == s.size()) return false;
  for (++i; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

bool castValue(const Value& v, SQLSMALLINT sqlType, std::string* text, Value* out) {
  auto fail = [&](const char* what) {
    post(MsgCast) << textOf(v).c_str() << what;
    return false;
  };
  std::string s;
  if (v.kind == Kind::Text) {  // blanks around a number or a date do not count
    uint32_t b = 0, e = v.n;
    while (b < e && (v.s[b] == ' ' || v.s[b] == '\t')) ++b;
    while (e > b && (v.s[e - 1] == ' ' || v.s[e - 1] == '\t')) --e;
    s.assign(v.s + b, e - b);
  }
  switch (sqlType) {
    case SQL_BIGINT: {
      if (v.kind == Kind::Int) return *out = v, true;
      double d = v.d;
      int64_t i = 0;
      if (v.kind == Kind::Text) {
        if (parseInt(s.data(), static_cast<uint32_t>(s.size()), &i)) return *out = Value::integer(i), true;
        if (!parseReal(s.data(), static_cast<uint32_t>(s.size()), &d)) return fail("number");
      }
      // Toward zero, as SQLite casts; past the integers' range, the nearest end of it.
      constexpr double kTwo63 = 9223372036854775808.0;
      *out = Value::integer(d >= kTwo63 ? INT64_MAX : d < -kTwo63 ? INT64_MIN : static_cast<int64_t>(std::trunc(d)));
      return true;
    }
    case SQL_DOUBLE: {
      if (v.isNumber()) return *out = Value::real(v.asDouble()), true;
      double d = 0;
      if (!parseReal(s.data(), static_cast<uint32_t>(s.size()), &d)) return fail("number");
      *out = Value::real(d);
      return true;
    }
    case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: {
      if (v.kind != Kind::Text) return fail(sqlType == SQL_TYPE_DATE ? "date" : sqlType == SQL_TYPE_TIME ? "time" : "timestamp");
      // A timestamp's text gives its date or its time; a date's a timestamp at midnight.
      const bool date = s.size() >= 10 && validDate(s);
      const bool stamp = date && s.size() > 10 && (s[10] == ' ' || s[10] == 'T') && validTime(s, 11);
      if (sqlType == SQL_TYPE_DATE && date && (s.size() == 10 || stamp)) *text = s.substr(0, 10);
      else if (sqlType == SQL_TYPE_TIME && stamp) *text = s.substr(11, 8);
      else if (sqlType == SQL_TYPE_TIME && validTime(s, 0)) *text = s.substr(0, 8);
      else if (sqlType == SQL_TYPE_TIMESTAMP && stamp) *text = s.substr(0, 10) + " " + s.substr(11);
      else if (sqlType == SQL_TYPE_TIMESTAMP && date && s.size() == 10) *text = s + " 00:00:00";
      else return fail(sqlType == SQL_TYPE_DATE ? "date" : sqlType == SQL_TYPE_TIME ? "time" : "timestamp");
      *out = Value::text(text->data(), static_cast<uint32_t>(text->size()));
      return true;
    }
    default:  // a text
      if (v.kind == Kind::Text) return *out = v, true;
      *text = textOf(v);
      *out = Value::text(text->data(), static_cast<uint32_t>(text->size()));
      return true;
  }
}

}  // namespace kodrv
