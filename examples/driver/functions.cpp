// Scalar functions: one table of every function the driver runs, its argument counts, its
// result type and how it computes, whether called by its plain name or inside the ODBC
// escape {fn ...}. Values go in and out as the driver's Value; a text result is written to
// the caller's scratch string. The answers follow SQLite's where SQLite has the function
// (upper, lower, length, substr, instr, trim, abs, round, floor, ceiling, ifnull,
// coalesce), counting characters of UTF-8 text; where it is lenient with a text that is no
// number, the driver fails with 22018 instead of reading it as 0.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "drv.h"

namespace kodrv {

namespace {

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters of UTF-8 text.
uint32_t charCount(const char* s, uint32_t n) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; ++i) count += !isContinuation(s[i]);
  return count;
}

// The byte offset of character number chars (0-based), or n past the end.
uint32_t byteAt(const char* s, uint32_t n, int64_t chars) {
  uint32_t i = 0;
  while (i < n && chars > 0) {
    ++i;
    while (i < n && isContinuation(s[i])) ++i;
    --chars;
  }
  return i;
}

// The text of a value: a text's own bytes, a number's text form in *store.
struct Text {
  const char* s;
  uint32_t n;
  std::string store;
  explicit Text(const Value& v) {
    if (v.kind == Kind::Text) {
      s = v.s, n = v.n;
    } else {
      store = textOf(v);
      s = store.data(), n = static_cast<uint32_t>(store.size());
    }
  }
};

Value textResult(std::string* out) { return Value::text(out->data(), static_cast<uint32_t>(out->size())); }

bool notNumber(const char* function, const Value& v) {
  post(MsgNotNumber) << ("'" + textOf(v) + "' (argument of " + function + ")").c_str();
  return false;
}

// A number argument; text that reads as a number counts as that number.
bool numberArg(const char* function, const Value& v, Value* out) {
  return numericValue(v, out) || notNumber(function, v);
}

// A whole-number argument (a count or a position): a real must be whole.
bool integerArg(const char* function, const Value& v, int64_t* out) {
  Value x;
  if (!numberArg(function, v, &x)) return false;
  if (x.kind == Kind::Int) {
    *out = x.i;
    return true;
  }
  if (x.d >= -9.2e18 && x.d <= 9.2e18 && x.d == std::trunc(x.d)) {
    *out = static_cast<int64_t>(x.d);
    return true;
  }
  return notNumber(function, v);
}

bool caseOf(const Value* a, std::string* out, bool upper) {
  Text t(a[0]);
  out->assign(t.s, t.n);
  for (char& c : *out)  // ASCII letters only, as SQLite
    if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
  return true;
}

bool fnUpper(const Value* a, size_t, std::string* out, Value* r) { caseOf(a, out, true); *r = textResult(out); return true; }
bool fnLower(const Value* a, size_t, std::string* out, Value* r) { caseOf(a, out, false); *r = textResult(out); return true; }

bool fnLength(const Value* a, size_t, std::string*, Value* r) {
  Text t(a[0]);
  *r = Value::integer(charCount(t.s, t.n));
  return true;
}
// {fn LENGTH(s)}: ODBC's LENGTH leaves trailing blanks out.
bool fnOdbcLength(const Value* a, size_t, std::string*, Value* r) {
  Text t(a[0]);
  while (t.n && t.s[t.n - 1] == ' ') --t.n;
  *r = Value::integer(charCount(t.s, t.n));
  return true;
}

// SQLite's substr: positions from 1; a start of 0 or below counts characters before the
// text; a negative start counts from the end; a negative length takes the characters
// before the start.
bool fnSubstr(const Value* a, size_t n, std::string* out, Value* r) {
  Text t(a[0]);
  int64_t p1 = 0, p2 = INT64_MAX / 4;
  if (!integerArg("SUBSTRING", a[1], &p1) || (n > 2 && !integerArg("SUBSTRING", a[2], &p2))) return false;
  const int64_t len = charCount(t.s, t.n);
  p1 = std::max<int64_t>(std::min<int64_t>(p1, INT64_MAX / 4), -INT64_MAX / 4);
  p2 = std::max<int64_t>(std::min<int64_t>(p2, INT64_MAX / 4), -INT64_MAX / 4);
  bool negative = false;
  if (p2 < 0) p2 = -p2, negative = true;
  if (p1 < 0) {
    p1 += len;
    if (p1 < 0) {
      p2 += p1;
      if (p2 < 0) p2 = 0;
      p1 = 0;
    }
  } else if (p1 > 0) {
    --p1;
  } else if (p2 > 0) {
    --p2;
  }
  if (negative) {
    p1 -= p2;
    if (p1 < 0) p2 += p1, p1 = 0;
  }
  const uint32_t from = byteAt(t.s, t.n, p1);
  const uint32_t to = from + byteAt(t.s + from, t.n - from, p2);
  out->assign(t.s + from, to - from);
  *r = textResult(out);
  return true;
}

// LEFT(s, n) and RIGHT(s, n): the first or last n characters.
bool fnLeft(const Value* a, size_t, std::string* out, Value* r) {
  Text t(a[0]);
  int64_t k = 0;
  if (!integerArg("LEFT", a[1], &k)) return false;
  out->assign(t.s, byteAt(t.s, t.n, k));
  *r = textResult(out);
  return true;
}
bool fnRight(const Value* a, size_t, std::string* out, Value* r) {
  Text t(a[0]);
  int64_t k = 0;
  if (!integerArg("RIGHT", a[1], &k)) return false;
  const int64_t len = charCount(t.s, t.n);
  const uint32_t from = byteAt(t.s, t.n, k >= len ? 0 : len - std::max<int64_t>(k, 0));
  out->assign(t.s + from, t.n - from);
  *r = textResult(out);
  return true;
}

// The character position of needle in haystack from character start on, 0 when absent.
int64_t locate(const Text& needle, const Text& hay, int64_t start) {
  if (start < 1) start = 1;
  const uint32_t from = byteAt(hay.s, hay.n, start - 1);
  if (from == hay.n && start - 1 > charCount(hay.s, hay.n)) return 0;
  for (uint32_t i = from; i + needle.n <= hay.n; ++i)
    if (!isContinuation(hay.s[i]) && std::memcmp(hay.s + i, needle.s, needle.n) == 0)
      return start + charCount(hay.s + from, i - from);
  return 0;
}

bool fnLocate(const Value* a, size_t n, std::string*, Value* r) {
  int64_t start = 1;
  if (n > 2 && !integerArg("LOCATE", a[2], &start)) return false;
  *r = Value::integer(locate(Text(a[0]), Text(a[1]), start));
  return true;
}
bool fnInstr(const Value* a, size_t, std::string*, Value* r) {
  *r = Value::integer(locate(Text(a[1]), Text(a[0]), 1));
  return true;
}

// Trims the characters of the second argument (blanks without one) from either end.
bool trim(const Value* a, size_t n, std::string* out, Value* r, bool left, bool right) {
  Text t(a[0]);
  std::string set = n > 1 ? Text(a[1]).store : std::string(" ");
  if (n > 1 && a[1].kind == Kind::Text) set.assign(a[1].s, a[1].n);
  uint32_t from = 0, to = t.n;
  if (left)
    while (from < to && std::memchr(set.data(), t.s[from], set.size())) ++from;
  if (right)
    while (to > from && std::memchr(set.data(), t.s[to - 1], set.size())) --to;
  out->assign(t.s + from, to - from);
  *r = textResult(out);
  return true;
}
bool fnLtrim(const Value* a, size_t n, std::string* out, Value* r) { return trim(a, n, out, r, true, false); }
bool fnRtrim(const Value* a, size_t n, std::string* out, Value* r) { return trim(a, n, out, r, false, true); }
bool fnTrim(const Value* a, size_t n, std::string* out, Value* r) { return trim(a, n, out, r, true, true); }

bool fnConcat(const Value* a, size_t n, std::string* out, Value* r) {
  out->clear();
  for (size_t i = 0; i < n; ++i) {
    Text t(a[i]);
    out->append(t.s, t.n);
  }
  *r = textResult(out);
  return true;
}

bool fnReplace(const Value* a, size_t, std::string* out, Value* r) {
  Text t(a[0]), from(a[1]), to(a[2]);
  out->clear();
  if (!from.n) {
    out->assign(t.s, t.n);
  } else {
    for (uint32_t i = 0; i < t.n;) {
      if (i + from.n <= t.n && std::memcmp(t.s + i, from.s, from.n) == 0) {
        out->append(to.s, to.n);
        i += from.n;
      } else {
        *out += t.s[i++];
      }
    }
  }
  *r = textResult(out);
  return true;
}

bool fnAbs(const Value* a, size_t, std::string*, Value* r) {
  Value x;
  if (!numberArg("ABS", a[0], &x)) return false;
  if (x.kind == Kind::Real) {
    *r = Value::real(std::fabs(x.d));
  } else if (x.i == INT64_MIN) {
    post(MsgOverflow) << "ABS of the smallest integer";
    return false;
  } else {
    *r = Value::integer(x.i < 0 ? -x.i : x.i);
  }
  return true;
}

bool fnSign(const Value* a, size_t, std::string*, Value* r) {
  Value x;
  if (!numberArg("SIGN", a[0], &x)) return false;
  const double d = x.asDouble();
  *r = Value::integer(d > 0 ? 1 : d < 0 ? -1 : 0);
  return true;
}

// Halves away from zero, as SQLite; a real as SQLite answers. A negative number of digits
// rounds left of the decimal point.
bool fnRound(const Value* a, size_t n, std::string*, Value* r) {
  Value x;
  int64_t digits = 0;
  if (!numberArg("ROUND", a[0], &x) || (n > 1 && !integerArg("ROUND", a[1], &digits))) return false;
  double d = x.asDouble();
  digits = std::max<int64_t>(-30, std::min<int64_t>(digits, 30));
  if (std::isfinite(d) && std::fabs(d) < 4503599627370496.0) {
    const double scale = std::pow(10.0, static_cast<double>(std::llabs(digits)));
    if (digits >= 0) {
      const double scaled = d * scale;
      if (std::isfinite(scaled)) d = std::round(scaled) / scale;
    } else {
      d = std::round(d / scale) * scale;
    }
  }
  *r = Value::real(d);
  return true;
}

bool floorCeiling(const char* function, const Value* a, Value* r, bool up) {
  Value x;
  if (!numberArg(function, a[0], &x)) return false;
  *r = x.kind == Kind::Int ? x : Value::real(up ? std::ceil(x.d) : std::floor(x.d));
  return true;
}
bool fnFloor(const Value* a, size_t, std::string*, Value* r) { return floorCeiling("FLOOR", a, r, false); }
bool fnCeiling(const Value* a, size_t, std::string*, Value* r) { return floorCeiling("CEILING", a, r, true); }

// The remainder of integer division, with the dividend's sign; NULL for a divisor of 0.
bool fnMod(const Value* a, size_t, std::string*, Value* r) {
  int64_t x = 0, y = 0;
  if (!integerArg("MOD", a[0], &x) || !integerArg("MOD", a[1], &y)) return false;
  *r = y == 0 ? Value() : y == -1 ? Value::integer(0) : Value::integer(x % y);
  return true;
}

bool fnCoalesce(const Value* a, size_t n, std::string*, Value* r) {
  *r = Value();
  for (size_t i = 0; i < n && r->isNull(); ++i) *r = a[i];
  return true;
}

// The local date and time as ISO text.
bool now(std::string* out, Value* r, size_t from, size_t length) {
  os_time t{};
  bosdate(&t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.year % 10000u, t.month % 100u, t.day % 100u,
                t.hour % 100u, t.minute % 100u, t.second % 100u);
  out->assign(buf + from, length);
  *r = textResult(out);
  return true;
}
bool fnNow(const Value*, size_t, std::string* out, Value* r) { return now(out, r, 0, 19); }
bool fnCurdate(const Value*, size_t, std::string* out, Value* r) { return now(out, r, 0, 10); }
bool fnCurtime(const Value*, size_t, std::string* out, Value* r) { return now(out, r, 11, 8); }

constexpr uint8_t kMany = 255;

const ScalarFunction kFunctions[] = {
    {"ABS", 1, 1, ScalarFunction::Numeric, Kind::Int, 0, true, fnAbs},
    {"CEIL", 1, 1, ScalarFunction::Numeric, Kind::Int, 0, true, fnCeiling},
    {"CEILING", 1, 1, ScalarFunction::Numeric, Kind::Int, 0, true, fnCeiling},
    {"CHARACTER_LENGTH", 1, 1, ScalarFunction::Fixed, Kind::Int, 0, true, fnLength},
    {"CHAR_LENGTH", 1, 1, ScalarFunction::Fixed, Kind::Int, 0, true, fnLength},
    {"COALESCE", 1, kMany, ScalarFunction::Common, Kind::Null, 0, false, fnCoalesce},
    {"CONCAT", 2, kMany, ScalarFunction::Fixed, Kind::Text, 0, true, fnConcat},
    {"CURDATE", 0, 0, ScalarFunction::Fixed, Kind::Text, SQL_TYPE_DATE, false, fnCurdate},
    {"CURRENT_DATE", 0, 0, ScalarFunction::Fixed, Kind::Text, SQL_TYPE_DATE, false, fnCurdate},
    {"CURRENT_TIME", 0, 0, ScalarFunction::Fixed, Kind::Text, SQL_TYPE_TIME, false, fnCurtime},
    {"CURRENT_TIMESTAMP", 0, 0, ScalarFunction::Fixed, Kind::Text, SQL_TYPE_TIMESTAMP, false, fnNow},
    {"CURTIME", 0, 0, ScalarFunction::Fixed, Kind::Text, SQL_TYPE_TIME, false, fnCurtime},
    {"FLOOR", 1, 1, ScalarFunction::Numeric, Kind::Int, 0, true, fnFloor},
    {"IFNULL", 2, 2, ScalarFunction::Common, Kind::Null, 0, false, fnCoalesce},
    {"INSTR", 2, 2, ScalarFunction::Fixed, Kind::Int, 0, true, fnInstr},
    {"LCASE", 1, 1, ScalarFunction::Fixed, Kind::Text, 0, true, fnLower},
    {"LEFT", 2, 2, ScalarFunction::Fixed, Kind::Text, 0, true, fnLeft},
    {"LENGTH", 1, 1, ScalarFunction::Fixed, Kind::Int, 0, true, fnLength},
    {"LOCATE", 2, 3, ScalarFunction::Fixed, Kind::Int, 0, true, fnLocate},
    {"LOWER", 1, 1, ScalarFunction::Fixed, Kind::Text, 0, true, fnLower},
    {"LTRIM", 1, 2, ScalarFunction::Fixed, Kind::Text, 0, true, fnLtrim},
    {"MOD", 2, 2, ScalarFunction::Fixed, Kind::Int, 0, true, fnMod},
    {"NOW", 0, 0, ScalarFunction::Fixed, Kind::Text, SQL_TYPE_TIMESTAMP, false, fnNow},
    {"REPLACE", 3, 3, ScalarFunction::Fixed, Kind::Text, 0, true, fnReplace},
    {"RIGHT", 2, 2, ScalarFunction::Fixed, Kind::Text, 0, true, fnRight},
    {"ROUND", 1, 2, ScalarFunction::Fixed, Kind::Real, 0, true, fnRound},
    {"RTRIM", 1, 2, ScalarFunction::Fixed, Kind::Text, 0, true, fnRtrim},
    {"SIGN", 1, 1, ScalarFunction::Fixed, Kind::Int, 0, true, fnSign},
    {"SUBSTR", 2, 3, ScalarFunction::Fixed, Kind::Text, 0, true, fnSubstr},
    {"SUBSTRING", 2, 3, ScalarFunction::Fixed, Kind::Text, 0, true, fnSubstr},
    {"TRIM", 1, 2, ScalarFunction::Fixed, Kind::Text, 0, true, fnTrim},
    {"UCASE", 1, 1, ScalarFunction::Fixed, Kind::Text, 0, true, fnUpper},
    {"UPPER", 1, 1, ScalarFunction::Fixed, Kind::Text, 0, true, fnUpper},
};

}  // namespace

bool numericValue(const Value& v, Value* out) {
  if (v.isNumber()) {
    *out = v;
    return true;
  }
  if (v.kind != Kind::Text) return false;
  // Blanks around the number are allowed, as SQLite reads it.
  uint32_t from = 0, to = v.n;
  while (from < to && (v.s[from] == ' ' || v.s[from] == '\t')) ++from;
  while (to > from && (v.s[to - 1] == ' ' || v.s[to - 1] == '\t')) --to;
  int64_t i = 0;
  double d = 0;
  if (parseInt(v.s + from, to - from, &i)) *out = Value::integer(i);
  else if (parseReal(v.s + from, to - from, &d)) *out = Value::real(d);
  else return false;
  return true;
}

const ScalarFunction* findFunction(const std::string& name, bool escape) {
  static const ScalarFunction kOdbcLength = {"LENGTH", 1, 1, ScalarFunction::Fixed, Kind::Int, 0, true, fnOdbcLength};
  if (escape && strEqualCi(name.c_str(), "LENGTH")) return &kOdbcLength;
  for (const ScalarFunction& f : kFunctions)  // looked up once, when a statement is compiled
    if (strEqualCi(f.name, name.c_str())) return &f;
  return nullptr;
}

Kind ScalarFunction::resultKind(const Kind* args, size_t n) const {
  switch (rule) {
    case Numeric: return n && args[0] == Kind::Int ? Kind::Int : Kind::Real;
    case Common: {
      Kind k = Kind::Null;
      for (size_t i = 0; i < n; ++i) {
        if (args[i] == Kind::Null || args[i] == k) continue;
        if (k == Kind::Null) k = args[i];
        else if (k != Kind::Text && args[i] != Kind::Text) k = Kind::Real;
        else k = Kind::Text;
      }
      return k;
    }
    default: return kind;
  }
}

}  // namespace kodrv
