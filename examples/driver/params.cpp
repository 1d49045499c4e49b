// Parameters: the application's buffers (SQLBindParameter) read into the values of a
// statement's markers, for every set of an array of parameters and in pieces (SQLPutData),
// and the calls that count and describe the markers.
//
// A value goes into the plan's slots (ParamSlots), never into the statement's text. It is
// read as its C type says, then made what its SQL type says (a number for a numeric type,
// 22018 when a text is not one; a text for a character type; ISO text for a date or time),
// then takes the kind of its place (ParamSlot::affinity).
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>

#include "drv.h"

namespace kodrv {

// One execution's values: every set of an array read before the plan runs, and the texts
// they point at, kept until the next execution.
struct ParamRun {
  struct Pending {  // a value to come by SQLPutData
    size_t set = 0;
    uint32_t param = 0;  // 1-based
    std::string data;    // the pieces so far
    bool null = false;
    bool put = false;
  };
  const Plan* plan = nullptr;
  size_t params = 0;                 // markers
  std::vector<Value> values;         // sets x params, set by set
  std::vector<SQLUSMALLINT> status;  // a set's SQL_PARAM_SUCCESS, _ERROR or _UNUSED
  std::deque<std::string> texts;     // a deque: texts stay where they are as more come
  std::vector<Pending> pending;
  size_t at = 0;          // the pending value SQLParamData asked for last
  bool asking = false;    // SQLParamData has asked for pending[at]
  bool needData = false;  // between SQL_NEED_DATA and the last SQLParamData
  size_t nextSet = 0;     // the set SQLMoreResults runs next

  Value keep(std::string s) {
    texts.push_back(std::move(s));
    return Value::text(texts.back().data(), static_cast<uint32_t>(texts.back().size()));
  }
};

namespace {

// ---- types -------------------------------------------------------------------------------

enum class SqlClass : uint8_t { Bad, Text, Integer, Number, Date, Time, Timestamp };

SqlClass classOf(SQLSMALLINT t) {
  switch (t) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: case SQL_GUID:
      return SqlClass::Text;
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: case SQL_BIT: return SqlClass::Integer;
    case SQL_DECIMAL: case SQL_NUMERIC: case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: return SqlClass::Number;
    case SQL_TYPE_DATE: case SQL_DATE: return SqlClass::Date;
    case SQL_TYPE_TIME: case SQL_TIME: return SqlClass::Time;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: return SqlClass::Timestamp;
    default: return SqlClass::Bad;
  }
}

// The C type SQL_C_DEFAULT stands for with a parameter of SQL type t.
SQLSMALLINT defaultCType(SQLSMALLINT t) {
  switch (t) {
    case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR: return SQL_C_WCHAR;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return SQL_C_BINARY;
    case SQL_TINYINT: return SQL_C_STINYINT;
    case SQL_SMALLINT: return SQL_C_SSHORT;
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_BIGINT: return SQL_C_SBIGINT;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_FLOAT: case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_TYPE_DATE: case SQL_DATE: return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME: case SQL_TIME: return SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    default: return SQL_C_CHAR;
  }
}

// Bytes of a value of C type c: 0 for the variable-length ones, -1 for a type the driver
// does not read.
SQLLEN cSize(SQLSMALLINT c) {
  switch (c) {
    case SQL_C_CHAR: case SQL_C_WCHAR: case SQL_C_BINARY: return 0;
    case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_LONG: return 4;
    case SQL_C_SSHORT: case SQL_C_USHORT: case SQL_C_SHORT: return 2;
    case SQL_C_STINYINT: case SQL_C_UTINYINT: case SQL_C_TINYINT: case SQL_C_BIT: return 1;
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: return 8;
    case SQL_C_DOUBLE: return sizeof(SQLDOUBLE);
    case SQL_C_FLOAT: return sizeof(SQLREAL);
    case SQL_C_TYPE_DATE: case SQL_C_DATE: return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIME: case SQL_C_TIME: return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TYPE_TIMESTAMP: case SQL_C_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    default: return -1;
  }
}

SQLSMALLINT resolvedCType(const ParamBinding& b) {
  return b.cType == SQL_C_DEFAULT ? defaultCType(b.sqlType) : b.cType;
}

// ---- reading values ------------------------------------------------------------------------

// UTF-16 code units to UTF-8; a lone surrogate becomes U+FFFD.
std::string narrow(const char* bytes, size_t units) {
  std::string out;
  out.reserve(units);
  auto unit = [&](size_t i) {
    uint16_t u;
    std::memcpy(&u, bytes + 2 * i, 2);
    return static_cast<uint32_t>(u);
  };
  for (size_t i = 0; i < units; ++i) {
    uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(++i) - 0xDC00);
    else if (cp >= 0xD800 && cp <= 0xDFFF)
      cp = 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// A date, a time or both, from the C structures.
struct Stamp : DateTime {
  bool hasDate = false, hasTime = false;
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Fields out of their ranges: 22008.
bool checkStamp(const Stamp& t) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const char* bad = nullptr;
  if (t.hasDate && (t.year < 1 || t.year > 9999)) bad = "the year is not in 1 to 9999";
  else if (t.hasDate && (t.month < 1 || t.month > 12)) bad = "the month is not in 1 to 12";
  else if (t.hasDate && (t.day < 1 || t.day > kDays[t.month - 1] + (t.month == 2 && leap(t.year) ? 1 : 0)))
    bad = "the month has no such day";
  else if (t.hasTime && (t.hour > 23 || t.minute > 59 || t.second > 59)) bad = "the time of day is out of range";
  else if (t.fraction > 999999999) bad = "the fraction of a second is out of range";
  if (!bad) return true;
  post(MsgDatetime) << bad;
  return false;
}

// Its canonical text (formatDateTime): the date, the time, or both with a blank between.
std::string isoText(const Stamp& t, bool date, bool time) {
  return formatDateTime(date && time ? SQL_TYPE_TIMESTAMP : date ? SQL_TYPE_DATE : SQL_TYPE_TIME, t);
}

template <typename T>
T load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The value at data as C type c says (bytes: the length of a character or binary value).
// *stamp is set for a date or time structure.
bool readC(SQLSMALLINT c, const char* data, SQLLEN bytes, ParamRun& run, Value* out, Stamp* stamp) {
  switch (c) {
    case SQL_C_CHAR: case SQL_C_BINARY: *out = run.keep(std::string(data, static_cast<size_t>(bytes))); return true;
    case SQL_C_WCHAR: *out = run.keep(narrow(data, static_cast<size_t>(bytes) / 2)); return true;
    case SQL_C_SLONG: case SQL_C_LONG: *out = Value::integer(load<int32_t>(data)); return true;
    case SQL_C_ULONG: *out = Value::integer(load<uint32_t>(data)); return true;
    case SQL_C_SSHORT: case SQL_C_SHORT: *out = Value::integer(load<int16_t>(data)); return true;
    case SQL_C_USHORT: *out = Value::integer(load<uint16_t>(data)); return true;
    case SQL_C_STINYINT: case SQL_C_TINYINT: *out = Value::integer(load<int8_t>(data)); return true;
    case SQL_C_UTINYINT: *out = Value::integer(load<uint8_t>(data)); return true;
    case SQL_C_SBIGINT: *out = Value::integer(load<int64_t>(data)); return true;
    case SQL_C_UBIGINT: {
      const uint64_t u = load<uint64_t>(data);  // past the signed range: a real, as SQLite keeps it
      *out = u > static_cast<uint64_t>(INT64_MAX) ? Value::real(static_cast<double>(u)) : Value::integer(static_cast<int64_t>(u));
      return true;
    }
    case SQL_C_BIT: {
      const uint8_t bit = load<uint8_t>(data);
      if (bit > 1) {
        post(MsgOutOfRange);
        return false;
      }
      *out = Value::integer(bit);
      return true;
    }
    case SQL_C_DOUBLE: *out = Value::real(load<SQLDOUBLE>(data)); return true;
    case SQL_C_FLOAT: *out = Value::real(load<SQLREAL>(data)); return true;
    case SQL_C_TYPE_DATE: case SQL_C_DATE: {
      const SQL_DATE_STRUCT d = load<SQL_DATE_STRUCT>(data);
      stamp->hasDate = true;
      stamp->year = d.year, stamp->month = d.month, stamp->day = d.day;
      break;
    }
    case SQL_C_TYPE_TIME: case SQL_C_TIME: {
      const SQL_TIME_STRUCT t = load<SQL_TIME_STRUCT>(data);
      stamp->hasTime = true;
      stamp->hour = t.hour, stamp->minute = t.minute, stamp->second = t.second;
      break;
    }
    case SQL_C_TYPE_TIMESTAMP: case SQL_C_TIMESTAMP: {
      const SQL_TIMESTAMP_STRUCT t = load<SQL_TIMESTAMP_STRUCT>(data);
      stamp->hasDate = stamp->hasTime = true;
      stamp->year = t.year, stamp->month = t.month, stamp->day = t.day;
      stamp->hour = t.hour, stamp->minute = t.minute, stamp->second = t.second, stamp->fraction = t.fraction;
      break;
    }
    default: post(MsgBufferType) << static_cast<int32_t>(c); return false;
  }
  if (!checkStamp(*stamp)) return false;
  *out = run.keep(isoText(*stamp, stamp->hasDate, stamp->hasTime));
  return true;
}

// The value made what SQL type t says.
bool toSqlType(SQLSMALLINT t, const Stamp& stamp, ParamRun& run, Value* v) {
  const bool structure = stamp.hasDate || stamp.hasTime;
  switch (classOf(t)) {
    case SqlClass::Text:
      if (v->isNumber()) *v = run.keep(textOf(*v));
      return true;
    case SqlClass::Integer:
    case SqlClass::Number: {
      if (structure) {
        post(MsgRestricted) << "a date or time cannot be a number";
        return false;
      }
      if (v->kind == Kind::Text) {
        uint32_t a = 0, b = v->n;  // blanks around a number are forgiven
        while (a < b && v->s[a] == ' ') ++a;
        while (b > a && v->s[b - 1] == ' ') --b;
        int64_t i = 0;
        double d = 0;
        if (parseInt(v->s + a, b - a, &i)) *v = Value::integer(i);
        else if (parseReal(v->s + a, b - a, &d)) *v = Value::real(d);
        else {
          post(MsgInvalidNumber);
          return false;
        }
      }
      if (classOf(t) == SqlClass::Number) return true;
      // An integer type takes the numbers in its range (a fraction is kept, not cut).
      double low = -9223372036854775808.0, high = 9223372036854775807.0;
      switch (t) {
        case SQL_BIT: low = 0, high = 1; break;
        case SQL_TINYINT: low = -128, high = 255; break;
        case SQL_SMALLINT: low = -32768, high = 32767; break;
        case SQL_INTEGER: low = -2147483648.0, high = 2147483647.0; break;
        default: break;
      }
      const bool in = v->kind == Kind::Int ? (static_cast<double>(v->i) >= low && static_cast<double>(v->i) <= high)
                                           : (v->d >= low && v->d < high + 1);
      if (!in) {
        post(MsgOutOfRange);
        return false;
      }
      return true;
    }
    default: break;
  }
  // A date or time type.
  const SqlClass k = classOf(t);
  if (!structure) {
    if (v->kind == Kind::Text) return true;  // the application's own text
    post(MsgRestricted) << "a number cannot be a date or time";
    return false;
  }
  if (k == SqlClass::Time ? !stamp.hasTime : !stamp.hasDate) {
    post(MsgRestricted) << (k == SqlClass::Date ? "a time cannot be a DATE" : k == SqlClass::Time ? "a date cannot be a TIME"
                                                                                                : "a time cannot be a TIMESTAMP");
    return false;
  }
  if (k == SqlClass::Date && stamp.hasTime && (stamp.hour || stamp.minute || stamp.second || stamp.fraction)) {
    post(MsgDatetime) << "a timestamp with a time of day as a DATE";
    return false;
  }
  if (k == SqlClass::Time && stamp.hasDate && stamp.fraction) {
    post(MsgDatetime) << "a timestamp with a fraction of a second as a TIME";
    return false;
  }
  Stamp s = stamp;
  if (k == SqlClass::Timestamp && !s.hasTime) s.hour = s.minute = s.second = 0, s.fraction = 0;
  *v = run.keep(isoText(s, k != SqlClass::Time, k != SqlClass::Date));
  return true;
}

// A value takes the kind of its place, as a constant there would (Compiler::coerce).
void takeAffinity(Kind affinity, ParamRun& run, Value* v) {
  if (affinity == Kind::Text && v->isNumber()) {
    *v = run.keep(textOf(*v));
  } else if ((affinity == Kind::Int || affinity == Kind::Real) && v->kind == Kind::Text) {
    int64_t i = 0;
    double d = 0;
    if (parseInt(v->s, v->n, &i)) *v = Value::integer(i);
    else if (parseReal(v->s, v->n, &d)) *v = Value::real(d);
  }
}

// One value: bytes at data, read as binding b says, made what its SQL type and its place say.
bool convertParam(const ParamBinding& b, const char* data, SQLLEN bytes, const ParamSlot& slot, ParamRun& run, Value* out) {
  Stamp stamp;
  if (!readC(resolvedCType(b), data, bytes, run, out, &stamp)) return false;
  if (!toSqlType(b.sqlType, stamp, run, out)) return false;
  takeAffinity(slot.affinity, run, out);
  if (isDatetime(slot.sqlType) && out->kind == Kind::Text) {  // compared with a date column: in its form
    std::string text(out->s, out->n);
    if (datetimeForColumn(slot.sqlType, &text)) *out = run.keep(text);
  }
  return true;
}

// ---- executing -----------------------------------------------------------------------------

// Where set r's value and indicator of binding b are: column-wise an element of its own
// arrays (character buffers of BufferLength bytes), row-wise r rows of paramBindType bytes
// on; both shifted by the bind offset.
const char* valueAt(const Stmt* s, const ParamBinding& b, size_t r) {
  if (!b.value) return nullptr;
  const SQLULEN shift = s->paramBindOffsetPtr ? *s->paramBindOffsetPtr : 0;
  const SQLLEN size = cSize(resolvedCType(b));
  const size_t step = s->paramBindType != SQL_PARAM_BIND_BY_COLUMN ? s->paramBindType
                                                                    : static_cast<size_t>(size ? size : b.length);
  return static_cast<const char*>(b.value) + shift + r * step;
}

const SQLLEN* indicatorAt(const Stmt* s, const ParamBinding& b, size_t r) {
  if (!b.indicator) return nullptr;
  const SQLULEN shift = s->paramBindOffsetPtr ? *s->paramBindOffsetPtr : 0;
  const size_t step = s->paramBindType != SQL_PARAM_BIND_BY_COLUMN ? s->paramBindType : sizeof(SQLLEN);
  return reinterpret_cast<const SQLLEN*>(reinterpret_cast<const char*>(b.indicator) + shift + r * step);
}

// Reads parameter i (1-based) of set r into its place in the run, or queues it for
// SQLPutData; false with a diagnostic when it cannot be read.
bool readParam(Stmt* s, ParamRun& run, size_t r, uint32_t i) {
  const ParamBinding& b = s->paramBindings[i];
  const ParamSlot& slot = s->plan->params->slots[i - 1];
  Value& out = run.values[r * run.params + (i - 1)];
  const SQLLEN* ind = indicatorAt(s, b, r);
  const SQLLEN n = ind ? *ind : SQL_NTS;
  if (n == SQL_NULL_DATA) {
    out = Value();
    return true;
  }
  if (n == SQL_DATA_AT_EXEC || n <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
    ParamRun::Pending p;
    p.set = r;
    p.param = i;
    run.pending.push_back(std::move(p));
    return true;
  }
  const char* data = valueAt(s, b, r);
  if (!data) {
    post(MsgNullPointer) << "a parameter's value has no buffer";
    return false;
  }
  SQLLEN bytes = 0;
  const SQLSMALLINT c = resolvedCType(b);
  if (cSize(c) == 0) {
    if (n == SQL_NTS) {
      if (c == SQL_C_CHAR || c == SQL_C_BINARY) {
        const void* end = b.length > 0 ? std::memchr(data, 0, static_cast<size_t>(b.length)) : nullptr;
        bytes = end ? static_cast<const char*>(end) - data : b.length > 0 ? b.length : static_cast<SQLLEN>(std::strlen(data));
      } else {
        const SQLLEN most = b.length > 0 ? b.length / 2 : -1;
        SQLLEN units = 0;
        while (units != most && load<uint16_t>(data + 2 * units)) ++units;
        bytes = units * 2;
      }
    } else if (n < 0) {
      post(MsgBufferLength);
      return false;
    } else {
      bytes = n;
    }
  }
  return convertParam(b, data, bytes, slot, run, &out);
}

// Puts set's values in the plan's parameters.
void loadSet(Stmt* s, size_t set) {
  const ParamRun& run = *s->paramRun;
  std::copy(run.values.begin() + static_cast<std::ptrdiff_t>(set * run.params),
            run.values.begin() + static_cast<std::ptrdiff_t>((set + 1) * run.params), s->plan->params->values.begin());
}

SQLRETURN runSet(Stmt* s, size_t set) {
  ParamRun& run = *s->paramRun;
  loadSet(s, set);
  s->closeCursor();
  s->result = s->plan->execute(s);
  if (!s->result) {
    run.status[set] = SQL_PARAM_ERROR;
    if (s->paramStatusPtr) s->paramStatusPtr[set] = SQL_PARAM_ERROR;
    return SQL_ERROR;
  }
  s->cursorOpen = !s->result->columns.empty();  // a change has a row count and no cursor
  return SQL_SUCCESS;
}

// The sets of a run, for a plan that takes them all at once.
class RunSets : public ParamSets {
 public:
  explicit RunSets(Stmt* s) : s_(s), run_(*s->paramRun) {}
  size_t size() const override { return run_.status.size(); }
  bool load(size_t i) override {
    if (run_.status[i] != SQL_PARAM_SUCCESS) return false;
    loadSet(s_, i);
    return true;
  }
  void fail(size_t i) override { run_.status[i] = SQL_PARAM_ERROR; }

 private:
  Stmt* s_;
  ParamRun& run_;
};

// Every value is in: the plan runs, for the first set that can (one that returns rows) or
// for all of them (in one pass when the plan can).
SQLRETURN runSets(Stmt* s) {
  ParamRun& run = *s->paramRun;
  const size_t sets = run.status.size();
  const bool rows = !s->plan->columns().empty();
  SQLRETURN last = SQL_SUCCESS;
  SQLLEN changed = 0;  // a change's rows, over every set
  const bool onePass = !rows && sets > 1 && s->plan->runsSets();
  if (onePass) {
    RunSets all(s);
    s->closeCursor();
    std::unique_ptr<ResultSet> done = s->plan->executeSets(s, all);
    if (done) changed = std::max<SQLLEN>(0, done->rowCount());
    for (size_t i = 0; i < sets && !done; ++i)  // the pass failed: no set was written
      if (run.status[i] == SQL_PARAM_SUCCESS) run.status[i] = SQL_PARAM_ERROR;
  }
  for (size_t i = 0; i < sets && !onePass; ++i) {
    if (run.status[i] != SQL_PARAM_SUCCESS) continue;
    last = runSet(s, i);
    if (rows && last != SQL_ERROR) {
      run.nextSet = i + 1;
      break;
    }
    if (!rows && last != SQL_ERROR) changed += std::max<SQLLEN>(0, s->result->rowCount());
  }
  if (!rows) {
    run.nextSet = sets;
    s->closeCursor();
    s->result = std::make_unique<ChangeResult>(changed);
  }
  size_t used = 0, failed = 0;
  for (size_t i = 0; i < sets; ++i) {
    used += run.status[i] != SQL_PARAM_UNUSED;
    failed += run.status[i] == SQL_PARAM_ERROR;
    if (s->paramStatusPtr) s->paramStatusPtr[i] = run.status[i];
  }
  if (s->paramsProcessedPtr) *s->paramsProcessedPtr = sets;
  if (failed && failed == used) return SQL_ERROR;
  if (failed) return SQL_SUCCESS_WITH_INFO;
  return last == SQL_ERROR ? SQL_ERROR : SQL_SUCCESS;
}

// Turns the pieces of a value sent by SQLPutData into the value.
bool finishPending(Stmt* s, ParamRun::Pending& p) {
  ParamRun& run = *s->paramRun;
  Value& out = run.values[p.set * run.params + (p.param - 1)];
  if (p.null) {
    out = Value();
    return true;
  }
  const ParamBinding& b = s->paramBindings[p.param];
  const SQLLEN size = cSize(resolvedCType(b));
  if (size > 0 && static_cast<SQLLEN>(p.data.size()) < size) {
    post(MsgSequence) << "no value was sent for a data-at-execution parameter";
    return false;
  }
  return convertParam(b, p.data.data(), static_cast<SQLLEN>(p.data.size()), s->plan->params->slots[p.param - 1], run,
                      &out);
}

void failSet(ParamRun& run, size_t set) { run.status[set] = SQL_PARAM_ERROR; }

}  // namespace

SQLRETURN executeWithParams(Stmt* s) {
  const ParamSlots& slots = *s->plan->params;
  const uint32_t count = static_cast<uint32_t>(slots.slots.size());
  for (uint32_t i = 1; i <= count; ++i)
    if (i >= s->paramBindings.size() || !s->paramBindings[i].cType) {
      post(MsgParamNotBound) << i << count;
      return SQL_ERROR;
    }
  auto run = std::make_shared<ParamRun>();
  const size_t sets = s->paramsetSize ? static_cast<size_t>(s->paramsetSize) : 1;
  run->plan = s->plan.get();
  run->params = count;
  run->values.resize(sets * count);
  run->status.assign(sets, SQL_PARAM_SUCCESS);
  s->paramRun = run;
  for (size_t r = 0; r < sets; ++r) {
    if (s->paramOperationPtr && s->paramOperationPtr[r] == SQL_PARAM_IGNORE) {
      run->status[r] = SQL_PARAM_UNUSED;
      continue;
    }
    for (uint32_t i = 1; i <= count; ++i)
      if (!readParam(s, *run, r, i)) {
        failSet(*run, r);
        break;
      }
  }
  // A set that failed asks for none of its values to come.
  std::vector<ParamRun::Pending> asked;
  for (auto& p : run->pending)
    if (run->status[p.set] == SQL_PARAM_SUCCESS) asked.push_back(std::move(p));
  run->pending = std::move(asked);
  if (!run->pending.empty()) {
    run->needData = true;
    return SQL_NEED_DATA;
  }
  return runSets(s);
}

bool awaitingParamData(Stmt* s) {
  if (!s->paramRun || !s->paramRun->needData) return false;
  post(MsgSequence) << "the execution waits for parameter data (SQLParamData, SQLPutData)";
  return true;
}

void cancelParamData(Stmt* s) {
  if (s->paramRun) s->paramRun->needData = s->paramRun->asking = false;
}

bool nextParamSet(Stmt* s, SQLRETURN* r) {
  ParamRun* run = s->paramRun.get();
  if (!run || !s->plan || run->plan != s->plan.get() || run->needData) return false;
  while (run->nextSet < run->status.size() && run->status[run->nextSet] != SQL_PARAM_SUCCESS) ++run->nextSet;
  if (run->nextSet >= run->status.size()) return false;
  *r = runSet(s, run->nextSet++);
  return true;
}

bool setParamAttr(Stmt* s, SQLINTEGER attr, SQLPOINTER value, SQLRETURN* r) {
  const SQLULEN v = reinterpret_cast<SQLULEN>(value);
  *r = SQL_SUCCESS;
  switch (attr) {
    case SQL_ATTR_PARAMSET_SIZE:
      if (v == 0) {
        post(MsgAttributeValue) << "SQL_ATTR_PARAMSET_SIZE must be at least 1";
        *r = SQL_ERROR;
      } else {
        s->paramsetSize = v;
      }
      return true;
    case SQL_ATTR_PARAM_BIND_TYPE: s->paramBindType = v; return true;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: s->paramBindOffsetPtr = static_cast<SQLULEN*>(value); return true;
    case SQL_ATTR_PARAM_STATUS_PTR: s->paramStatusPtr = static_cast<SQLUSMALLINT*>(value); return true;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: s->paramsProcessedPtr = static_cast<SQLULEN*>(value); return true;
    case SQL_ATTR_PARAM_OPERATION_PTR: s->paramOperationPtr = static_cast<SQLUSMALLINT*>(value); return true;
    default: return false;
  }
}

bool getParamAttr(Stmt* s, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER* outLength) {
  SQLULEN v = 0;
  switch (attr) {
    case SQL_ATTR_PARAMSET_SIZE: v = s->paramsetSize; break;
    case SQL_ATTR_PARAM_BIND_TYPE: v = s->paramBindType; break;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: v = reinterpret_cast<SQLULEN>(s->paramBindOffsetPtr); break;
    case SQL_ATTR_PARAM_STATUS_PTR: v = reinterpret_cast<SQLULEN>(s->paramStatusPtr); break;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: v = reinterpret_cast<SQLULEN>(s->paramsProcessedPtr); break;
    case SQL_ATTR_PARAM_OPERATION_PTR: v = reinterpret_cast<SQLULEN>(s->paramOperationPtr); break;
    default: return false;
  }
  if (value) std::memcpy(value, &v, sizeof v);
  if (outLength) *outLength = sizeof v;
  return true;
}

namespace {

SQLRETURN bindParameter(Stmt* s, SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                        SQLULEN size, SQLSMALLINT digits, SQLPOINTER value, SQLLEN length, SQLLEN* indicator,
                        bool setParam) {
  if (number < 1) {
    post(MsgParamIndex) << 0u << static_cast<uint32_t>(s->plan && s->plan->params ? s->plan->params->slots.size() : 0);
    return SQL_ERROR;
  }
  if (ioType == SQL_PARAM_OUTPUT || ioType == SQL_PARAM_INPUT_OUTPUT) {
    post(MsgUnsupported) << "output parameters";
    return SQL_ERROR;
  }
  if (ioType != SQL_PARAM_INPUT) {
    post(MsgParamIoType) << static_cast<int32_t>(ioType);
    return SQL_ERROR;
  }
  if (cType != SQL_C_DEFAULT && cSize(cType) < 0) {
    post(MsgBufferType) << static_cast<int32_t>(cType);
    return SQL_ERROR;
  }
  if (classOf(sqlType) == SqlClass::Bad) {
    post(MsgSqlType) << static_cast<int32_t>(sqlType);
    return SQL_ERROR;
  }
  if (length < 0 && !(setParam && length == SQL_SETPARAM_VALUE_MAX)) {
    post(MsgBufferLength);
    return SQL_ERROR;
  }
  if (!value && !indicator) {
    post(MsgNullPointer) << "neither a value nor a length and indicator buffer";
    return SQL_ERROR;
  }
  if (s->paramBindings.size() <= number) s->paramBindings.resize(number + 1u);
  ParamBinding& b = s->paramBindings[number];
  b.cType = cType;
  b.sqlType = sqlType;
  b.size = size;
  b.digits = digits;
  b.value = value;
  b.length = setParam ? 0 : length;
  b.indicator = indicator;
  return SQL_SUCCESS;
}

const ParamSlots* slotsOf(Stmt* s) {
  if (!s->plan) {
    post(MsgSequence) << "no statement is prepared";
    return nullptr;
  }
  static const ParamSlots kNone;
  return s->plan->params ? s->plan->params.get() : &kNone;
}

// Adds a piece of the value SQLParamData asked for.
SQLRETURN putData(Stmt* s, ParamRun& run, SQLPOINTER data, SQLLEN length) {
  ParamRun::Pending& p = run.pending[run.at];
  const ParamBinding& b = s->paramBindings[p.param];
  const SQLSMALLINT c = resolvedCType(b);
  const SQLLEN size = cSize(c);
  if (length == SQL_NULL_DATA) {
    if (p.put) {
      post(MsgPieces);
      return SQL_ERROR;
    }
    p.null = p.put = true;
    return SQL_SUCCESS;
  }
  if (p.null || (size > 0 && p.put)) {
    post(MsgPieces);
    return SQL_ERROR;
  }
  SQLLEN bytes = size > 0 ? size : length;
  if (size == 0 && length == SQL_NTS) {
    if (!data) bytes = 0;
    else if (c == SQL_C_WCHAR)
      for (bytes = 0; load<uint16_t>(static_cast<const char*>(data) + bytes); bytes += 2) {}
    else
      bytes = static_cast<SQLLEN>(std::strlen(static_cast<const char*>(data)));
  } else if (bytes < 0) {
    post(MsgBufferLength);
    return SQL_ERROR;
  }
  if (!data && bytes > 0) {
    post(MsgNullPointer) << "SQLPutData without data";
    return SQL_ERROR;
  }
  if (bytes) p.data.append(static_cast<const char*>(data), static_cast<size_t>(bytes));
  p.put = true;
  return SQL_SUCCESS;
}

}  // namespace
}  // namespace kodrv

using namespace kodrv;

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT h, SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType,
                                   SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, SQLPOINTER value,
                                   SQLLEN length, SQLLEN* indicator) {
  return runOnStmt(h, "SQLBindParameter", [&](Stmt* s) {
    return bindParameter(s, number, ioType, cType, sqlType, size, digits, value, length, indicator, false);
  });
}

SQLRETURN SQL_API SQLBindParam(SQLHSTMT h, SQLUSMALLINT number, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN size,
                               SQLSMALLINT digits, SQLPOINTER value, SQLLEN* indicator) {
  return runOnStmt(h, "SQLBindParam", [&](Stmt* s) {
    return bindParameter(s, number, SQL_PARAM_INPUT, cType, sqlType, size, digits, value, SQL_SETPARAM_VALUE_MAX,
                         indicator, true);
  });
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT h, SQLSMALLINT* count) {
  return runOnStmt(h, "SQLNumParams", [&](Stmt* s) -> SQLRETURN {
    const ParamSlots* slots = slotsOf(s);
    if (!slots) return SQL_ERROR;
    if (count) *count = static_cast<SQLSMALLINT>(slots->slots.size());
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT h, SQLUSMALLINT number, SQLSMALLINT* type, SQLULEN* size,
                                   SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  return runOnStmt(h, "SQLDescribeParam", [&](Stmt* s) -> SQLRETURN {
    const ParamSlots* slots = slotsOf(s);
    if (!slots) return SQL_ERROR;
    if (number < 1 || number > slots->slots.size()) {
      post(MsgParamIndex) << static_cast<uint32_t>(number) << static_cast<uint32_t>(slots->slots.size());
      return SQL_ERROR;
    }
    const ParamSlot& slot = slots->slots[number - 1u];
    if (type) *type = slot.sqlType;
    if (size) *size = slot.size;
    if (digits) *digits = slot.digits;
    if (nullable) *nullable = SQL_NULLABLE;
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLParamData(SQLHSTMT h, SQLPOINTER* token) {
  return runOnStmt(h, "SQLParamData", [&](Stmt* s) -> SQLRETURN {
    ParamRun* run = s->paramRun.get();
    if (!run || !run->needData || !s->plan || run->plan != s->plan.get()) {
      post(MsgSequence) << "no parameter waits for data";
      return SQL_ERROR;
    }
    if (run->asking) {  // the value asked for last is complete
      ParamRun::Pending& p = run->pending[run->at];
      if (!finishPending(s, p)) failSet(*run, p.set);
      ++run->at;
    }
    while (run->at < run->pending.size() && run->status[run->pending[run->at].set] != SQL_PARAM_SUCCESS) ++run->at;
    if (run->at < run->pending.size()) {
      const ParamRun::Pending& p = run->pending[run->at];
      run->asking = true;
      if (token) *token = const_cast<char*>(valueAt(s, s->paramBindings[p.param], p.set));
      return SQL_NEED_DATA;
    }
    run->needData = run->asking = false;
    return runSets(s);
  });
}

SQLRETURN SQL_API SQLPutData(SQLHSTMT h, SQLPOINTER data, SQLLEN length) {
  return runOnStmt(h, "SQLPutData", [&](Stmt* s) -> SQLRETURN {
    ParamRun* run = s->paramRun.get();
    if (!run || !run->needData || !run->asking) {
      post(MsgSequence) << "SQLPutData without SQLParamData asking for a value";
      return SQL_ERROR;
    }
    SQLRETURN r = putData(s, *run, data, length);
    if (r == SQL_ERROR) run->needData = run->asking = false;  // a failed SQLPutData ends the execution
    return r;
  });
}
