// Values: their text forms, number syntax, and the moves into application buffers that
// SQLGetData and bound columns make.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "drv.h"

namespace kodrv {

std::string formatInt(int64_t v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v));
  return buffer;
}

std::string formatReal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  if (v == 0) v = 0;  // -0.0 reads as 0.0, as in SQLite
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.15g", v);
  std::string s = buffer;
  // As SQLite's "%!.15g": a real always shows that it is one.
  size_t e = s.find('e');
  if (s.find('.') == std::string::npos) s.insert(e == std::string::npos ? s.size() : e, ".0");
  return s;
}

bool parseInt(const char* s, uint32_t n, int64_t* out) {
  uint32_t i = 0;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == n) return false;
  uint64_t v = 0;
  for (; i < n; ++i) {
    unsigned d = static_cast<unsigned char>(s[i]) - '0';
    if (d > 9) return false;
    if (v > (static_cast<uint64_t>(INT64_MAX) + 1 - d) / 10) return false;
    v = v * 10 + d;
  }
  if (!negative && v > static_cast<uint64_t>(INT64_MAX)) return false;
  *out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

bool parseReal(const char* s, uint32_t n, double* out) {
  uint32_t i = 0, digits = 0;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
  if (i < n && s[i] == '.')
    for (++i; i < n && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
  if (!digits) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    uint32_t exponent = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) ++exponent;
    if (!exponent) return false;
  }
  if (i != n) return false;
  // Up to 15 digits and no exponent: the digits as an integer divided by a power of ten,
  // both exact in a double, so one rounding as strtod's.
  static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (digits <= 15) {
    uint64_t mantissa = 0;
    int fraction = -1;
    bool simple = true;
    for (uint32_t k = 0; k < n && simple; ++k) {
      char ch = s[k];
      if (ch >= '0' && ch <= '9') {
        mantissa = mantissa * 10 + static_cast<uint64_t>(ch - '0');
        if (fraction >= 0) ++fraction;
      } else if (ch == '.') {
        fraction = 0;
      } else if (ch != '+' && ch != '-') {
        simple = false;  // an exponent
      }
    }
    if (simple) {
      double v = static_cast<double>(mantissa) / kPow10[fraction > 0 ? fraction : 0];
      *out = s[0] == '-' ? -v : v;
      return true;
    }
  }
  char buffer[64];
  std::string big;
  const char* text = buffer;
  if (n < sizeof buffer) {
    std::memcpy(buffer, s, n);
    buffer[n] = 0;
  } else {
    big.assign(s, n);
    text = big.c_str();
  }
  *out = std::strtod(text, nullptr);
  return true;
}

std::string textOf(const Value& v) {
  switch (v.kind) {
    case Kind::Int: return formatInt(v.i);
    case Kind::Real: return formatReal(v.d);
    case Kind::Text: return std::string(v.s, v.n);
    default: return std::string();
  }
}

Kind kindOfSqlType(SQLSMALLINT type) {
  switch (type) {
    case SQL_INTEGER: case SQL_BIGINT: case SQL_SMALLINT: return Kind::Int;
    case SQL_DOUBLE: return Kind::Real;
    default: return Kind::Text;
  }
}

// ---- types ---------------------------------------------------------------------------------

namespace {

// DOUBLE counts its precision in bits (53, radix 2), as ODBC's descriptor fields have it for
// an approximate number; the exact numbers count decimal digits. VARCHAR goes up to 255
// bytes, the length applications have long taken a VARCHAR to stay within when they size a
// bound buffer by the column: a CSV column with a longer field is LONGVARCHAR (table.cpp), a
// type that tells an application to read the value in pieces instead.
constexpr TypeInfo kTypes[] = {
    // type, ODBC 2, name, C type, max size, fixed size, octets, display, radix, SQL_DATA_TYPE,
    // datetime sub, scales, quote, create params, searchable, text, listed
    {SQL_BIGINT, SQL_BIGINT, "BIGINT", SQL_C_SBIGINT, 19, 19, 8, 20, 10, SQL_BIGINT, 0, 0, 0, nullptr, nullptr,
     SQL_PRED_BASIC, false, true},
    {SQL_LONGVARCHAR, SQL_LONGVARCHAR, "LONGVARCHAR", SQL_C_CHAR, 2147483647, 0, 0, 0, 0, SQL_LONGVARCHAR, 0, -1, -1,
     "'", nullptr, SQL_SEARCHABLE, true, true},
    {SQL_INTEGER, SQL_INTEGER, "INTEGER", SQL_C_SLONG, 10, 10, 4, 11, 10, SQL_INTEGER, 0, 0, 0, nullptr, nullptr,
     SQL_PRED_BASIC, false, true},
    {SQL_DOUBLE, SQL_DOUBLE, "DOUBLE", SQL_C_DOUBLE, 53, 53, 8, 24, 2, SQL_DOUBLE, 0, -1, -1, nullptr, nullptr,
     SQL_PRED_BASIC, false, true},
    {SQL_VARCHAR, SQL_VARCHAR, "VARCHAR", SQL_C_CHAR, 255, 0, 0, 0, 0, SQL_VARCHAR, 0, -1, -1, "'", "max length",
     SQL_SEARCHABLE, true, true},
    {SQL_TYPE_DATE, SQL_DATE, "DATE", SQL_C_TYPE_DATE, 10, 10, sizeof(SQL_DATE_STRUCT), 0, 0, SQL_DATETIME,
     SQL_CODE_DATE, -1, -1, "'", nullptr, SQL_SEARCHABLE, false, true},
    {SQL_TYPE_TIME, SQL_TIME, "TIME", SQL_C_TYPE_TIME, 8, 8, sizeof(SQL_TIME_STRUCT), 0, 0, SQL_DATETIME,
     SQL_CODE_TIME, 0, 0, "'", nullptr, SQL_SEARCHABLE, false, true},
    {SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP, "TIMESTAMP", SQL_C_TYPE_TIMESTAMP, 29, 19, sizeof(SQL_TIMESTAMP_STRUCT), 0, 0,
     SQL_DATETIME, SQL_CODE_TIMESTAMP, 0, 9, "'", nullptr, SQL_SEARCHABLE, false, true},
    // The catalog functions' small numbers; no table column has this type.
    {SQL_SMALLINT, SQL_SMALLINT, "SMALLINT", SQL_C_SSHORT, 5, 5, 2, 6, 10, SQL_SMALLINT, 0, 0, 0, nullptr, nullptr,
     SQL_PRED_BASIC, false, false},
};

}  // namespace

const TypeInfo& typeInfo(SQLSMALLINT type) {
  for (const TypeInfo& t : kTypes)
    if (t.type == type) return t;
  return kTypes[4];  // VARCHAR
}

const TypeInfo* allTypes(size_t* count) {
  *count = sizeof kTypes / sizeof kTypes[0];
  return kTypes;
}

SQLSMALLINT reportedType(SQLSMALLINT type, SQLINTEGER odbcVersion) {
  return odbcVersion == SQL_OV_ODBC2 ? typeInfo(type).odbc2Type : type;
}

bool isDatetime(SQLSMALLINT type) {
  return type == SQL_TYPE_DATE || type == SQL_TYPE_TIME || type == SQL_TYPE_TIMESTAMP;
}

SQLSMALLINT sqlTypeOfName(const std::string& name) {
  static const struct {
    const char* name;
    SQLSMALLINT type;
  } kNames[] = {{"CHAR", SQL_VARCHAR},          {"CHARACTER", SQL_VARCHAR},   {"VARCHAR", SQL_VARCHAR},
                {"CHARACTER VARYING", SQL_VARCHAR}, {"LONGVARCHAR", SQL_LONGVARCHAR}, {"LONG VARCHAR", SQL_LONGVARCHAR},
                {"TEXT", SQL_LONGVARCHAR},      {"CLOB", SQL_LONGVARCHAR},    {"INTEGER", SQL_INTEGER},
                {"INT", SQL_INTEGER},           {"SMALLINT", SQL_INTEGER},    {"TINYINT", SQL_INTEGER},
                {"BIT", SQL_INTEGER},           {"BIGINT", SQL_BIGINT},       {"DOUBLE", SQL_DOUBLE},
                {"DOUBLE PRECISION", SQL_DOUBLE}, {"FLOAT", SQL_DOUBLE},      {"REAL", SQL_DOUBLE},
                {"DECIMAL", SQL_DOUBLE},        {"NUMERIC", SQL_DOUBLE},      {"DATE", SQL_TYPE_DATE},
                {"TIME", SQL_TYPE_TIME},        {"TIMESTAMP", SQL_TYPE_TIMESTAMP}, {"DATETIME", SQL_TYPE_TIMESTAMP}};
  // Blanks between words count as one; a length or precision in parentheses is not looked at.
  std::string words;
  for (char c : name.substr(0, name.find('('))) {
    if (c == ' ' || c == '\t') {
      if (!words.empty() && words.back() != ' ') words += ' ';
    } else {
      words += c;
    }
  }
  if (!words.empty() && words.back() == ' ') words.pop_back();
  for (const auto& n : kNames)
    if (strEqualCi(words.c_str(), n.name)) return n.type;
  return SQL_UNKNOWN_TYPE;
}

const char* typeName(SQLSMALLINT type) { return typeInfo(type).name; }

void sizeColumn(ColumnInfo& c, uint32_t textLength, uint8_t fractionDigits) {
  const TypeInfo& t = typeInfo(c.sqlType);
  if (!t.fixedSize) {
    c.size = textLength ? textLength : 1;
    c.digits = 0;
  } else if (c.sqlType == SQL_TYPE_TIMESTAMP && fractionDigits) {
    c.size = static_cast<SQLULEN>(t.fixedSize) + 1 + fractionDigits;
    c.digits = fractionDigits;
  } else {
    c.size = static_cast<SQLULEN>(t.fixedSize);
    c.digits = 0;
  }
}

SQLLEN octetLength(const ColumnInfo& c) {
  const TypeInfo& t = typeInfo(c.sqlType);
  return t.octets ? t.octets : static_cast<SQLLEN>(c.size);
}

SQLLEN displaySize(const ColumnInfo& c) {
  const TypeInfo& t = typeInfo(c.sqlType);
  return t.display ? t.display : static_cast<SQLLEN>(c.size);
}

// ---- dates and times -----------------------------------------------------------------------

namespace {

// n digits at s as a number; false when one is not a digit.
bool readDigits(const char* s, int n, unsigned* out) {
  unsigned v = 0;
  for (int i = 0; i < n; ++i) {
    unsigned d = static_cast<unsigned char>(s[i]) - '0';
    if (d > 9) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

unsigned daysIn(unsigned year, unsigned month) {
  static const unsigned char kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "YYYY-MM-DD" and "HH:MM:SS" at s: 0 when the shape is not there, 1 when a field is out of
// range, 2 when good.
int readDate(const char* s, DateTime* t) {
  unsigned y, m, d;
  if (s[4] != '-' || s[7] != '-' || !readDigits(s, 4, &y) || !readDigits(s + 5, 2, &m) || !readDigits(s + 8, 2, &d))
    return 0;
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > daysIn(y, m)) return 1;
  t->year = static_cast<int>(y);
  t->month = m;
  t->day = d;
  return 2;
}

int readTime(const char* s, DateTime* t) {
  unsigned h, m, sec;
  if (s[2] != ':' || s[5] != ':' || !readDigits(s, 2, &h) || !readDigits(s + 3, 2, &m) || !readDigits(s + 6, 2, &sec))
    return 0;
  if (h > 23 || m > 59 || sec > 59) return 1;
  t->hour = h;
  t->minute = m;
  t->second = sec;
  return 2;
}

}  // namespace

SQLSMALLINT parseDateTime(const char* s, uint32_t n, DateTime* out, bool* shaped) {
  DateTime t;
  int r = 0;
  SQLSMALLINT type = 0;
  if (n == 10) {
    r = readDate(s, &t);
    type = SQL_TYPE_DATE;
  } else if (n == 8) {
    r = readTime(s, &t);
    type = SQL_TYPE_TIME;
  } else if (n >= 19 && n <= 29 && (s[10] == ' ' || s[10] == 'T')) {
    type = SQL_TYPE_TIMESTAMP;
    const int date = readDate(s, &t);
    r = date ? std::min(date, readTime(s + 11, &t)) : 0;
    if (r && n > 19) {
      unsigned fraction = 0;
      if (s[19] != '.' || n == 20 || !readDigits(s + 20, static_cast<int>(n - 20), &fraction)) {
        r = 0;
      } else {
        for (uint32_t k = n - 20; k < 9; ++k) fraction *= 10;
        t.fraction = fraction;
      }
    }
  }
  if (shaped) *shaped = r >= 1;
  if (r != 2) return 0;
  *out = t;
  return type;
}

bool datetimeForColumn(SQLSMALLINT columnType, std::string* text) {
  DateTime t;
  const SQLSMALLINT type = parseDateTime(text->data(), static_cast<uint32_t>(text->size()), &t);
  if (!type) return false;
  std::string form;
  if (columnType == SQL_TYPE_TIMESTAMP && type != SQL_TYPE_TIME)
    form = formatDateTime(SQL_TYPE_TIMESTAMP, t);
  else if (columnType == SQL_TYPE_DATE && type == SQL_TYPE_TIMESTAMP && !t.hour && !t.minute && !t.second && !t.fraction)
    form = formatDateTime(SQL_TYPE_DATE, t);
  else
    return false;
  text->swap(form);
  return true;
}

std::string formatDateTime(SQLSMALLINT type, const DateTime& v) {
  char buffer[48];
  int n = 0;
  if (type != SQL_TYPE_TIME) n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", v.year, v.month, v.day);
  if (type == SQL_TYPE_TIMESTAMP) buffer[n++] = ' ';
  if (type != SQL_TYPE_DATE)
    n += std::snprintf(buffer + n, sizeof buffer - static_cast<size_t>(n), "%02u:%02u:%02u", v.hour, v.minute,
                       v.second);
  if (type == SQL_TYPE_TIMESTAMP && v.fraction) {
    n += std::snprintf(buffer + n, sizeof buffer - static_cast<size_t>(n), ".%09u", static_cast<unsigned>(v.fraction));
    while (buffer[n - 1] == '0') --n;
  }
  return std::string(buffer, static_cast<size_t>(n));
}

bool copyOut(const std::string& s, SQLCHAR* buffer, SQLLEN length, SQLINTEGER* outLength) {
  if (outLength) *outLength = static_cast<SQLINTEGER>(s.size());
  if (!buffer || length <= 0) return !s.empty();
  size_t n = s.size() < static_cast<size_t>(length) ? s.size() : static_cast<size_t>(length) - 1;
  std::memcpy(buffer, s.data(), n);
  buffer[n] = 0;
  return n < s.size();
}

bool copyOut(const std::string& s, SQLCHAR* buffer, SQLLEN length, SQLSMALLINT* outLength) {
  SQLINTEGER n = 0;
  bool cut = copyOut(s, buffer, length, &n);
  if (outLength) *outLength = static_cast<SQLSMALLINT>(n > 32767 ? 32767 : n);
  return cut;
}

std::string inString(const SQLCHAR* s, SQLINTEGER length) {
  if (!s) return std::string();
  if (length == SQL_NTS) return std::string(reinterpret_cast<const char*>(s));
  if (length < 0) return std::string();
  return std::string(reinterpret_cast<const char*>(s), static_cast<size_t>(length));
}

namespace {

// UTF-8 to UTF-16 code units (SQLWCHAR). Bytes that are not UTF-8 (a sequence cut short,
// an overlong form, an encoded surrogate, a code point past U+10FFFF) are taken one by one
// as Latin-1, so the result is always valid UTF-16.
void widen(const char* s, size_t n, std::u16string& out) {
  static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};  // the least code point of each length
  out.clear();
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t extra = 0;
    if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
    bool ok = c < 0x80 || (extra && i + extra < n);
    for (size_t k = 1; ok && k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      ok = (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (ok && extra) ok = cp >= kLeast[extra] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!ok) {
      out.push_back(c);
      ++i;
      continue;
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
}

SQLSMALLINT defaultTarget(SQLSMALLINT sqlType) { return typeInfo(sqlType).cType; }

// The value as a number for a numeric target: integers exact, text parsed (22018 when it
// is not a number).
bool numberOf(const Value& v, bool* isInt, int64_t* i, double* d) {
  if (v.kind == Kind::Int) { *isInt = true; *i = v.i; *d = static_cast<double>(v.i); return true; }
  if (v.kind == Kind::Real) { *isInt = false; *d = v.d; return true; }
  uint32_t a = 0, b = v.n;  // blanks around a number are forgiven
  while (a < b && v.s[a] == ' ') ++a;
  while (b > a && v.s[b - 1] == ' ') --b;
  if (parseInt(v.s + a, b - a, i)) { *isInt = true; *d = static_cast<double>(*i); return true; }
  if (parseReal(v.s + a, b - a, d)) { *isInt = false; return true; }
  post(MsgInvalidNumber);
  return false;
}

// Digits only (a "+" before them allowed), as an unsigned 64-bit number: the integers past
// the signed range that an unsigned target takes exactly.
bool parseUnsigned(const char* s, uint32_t n, uint64_t* out) {
  uint32_t i = 0;  // blanks around the number are forgiven, as by numberOf
  while (i < n && s[i] == ' ') ++i;
  while (n > i && s[n - 1] == ' ') --n;
  if (i < n && s[i] == '+') ++i;
  if (i == n) return false;
  uint64_t v = 0;
  for (; i < n; ++i) {
    unsigned d = static_cast<unsigned char>(s[i]) - '0';
    if (d > 9 || v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

template <typename T>
SQLRETURN putInteger(const Value& v, SQLPOINTER buffer, SQLLEN* indicator) {
  bool isInt = false;
  int64_t i = 0;
  double d = 0;
  if (!numberOf(v, &isInt, &i, &d)) return SQL_ERROR;
  using Limits = std::numeric_limits<T>;
  T out;
  uint64_t big = 0;
  if (!Limits::is_signed && sizeof(T) == 8 && v.kind == Kind::Text && !isInt &&
      parseUnsigned(v.s, v.n, &big)) {
    out = static_cast<T>(big);
  } else if (!isInt) {
    // T's range is [-2^digits, 2^digits) or [0, 2^digits): powers of two, exact in a double,
    // so the bounds hold for 64-bit targets too. Fractions are cut (01S07 is not reported).
    const double t = std::trunc(d);
    const double top = std::ldexp(1.0, Limits::digits);
    if (!(t >= (Limits::is_signed ? -top : 0.0) && t < top)) {
      post(MsgOutOfRange);
      return SQL_ERROR;
    }
    out = static_cast<T>(t);
  } else if (Limits::is_signed ? (i < static_cast<int64_t>(Limits::min()) || i > static_cast<int64_t>(Limits::max()))
                               : (i < 0 || static_cast<uint64_t>(i) > Limits::max())) {
    post(MsgOutOfRange);
    return SQL_ERROR;
  } else {
    out = static_cast<T>(i);
  }
  if (buffer) std::memcpy(buffer, &out, sizeof out);
  if (indicator) *indicator = sizeof out;
  return SQL_SUCCESS;
}

SQLRETURN putFixed(const Value& value, const ColumnInfo& info, SQLSMALLINT target, SQLPOINTER buffer,
                   SQLLEN* indicator);

// A DATE, TIME or TIMESTAMP goes to a character buffer whole: one too small for it is 22003,
// except that a TIMESTAMP may lose digits of its fraction (01004, as any cut text). True when
// a buffer of room characters is too small in that sense.
bool datetimeTooLong(const Value& value, const ColumnInfo& info, SQLLEN room, SQLLEN offset) {
  if (!isDatetime(info.sqlType) || value.kind != Kind::Text || offset > 0 || room >= static_cast<SQLLEN>(value.n))
    return false;
  return !(info.sqlType == SQL_TYPE_TIMESTAMP && room >= 19);
}

// The piece of a character or binary value of size units that one read moves: from where
// the last piecewise read stopped, at most room units (the terminator not counted).
struct Piece {
  bool done = false;  // a piecewise read that is past the end: SQL_NO_DATA
  SQLLEN from = 0;    // the first unit
  SQLLEN left = 0;    // units from there to the end (the indicator's count)
  SQLLEN n = 0;       // units that fit
};

Piece pieceOf(SQLLEN size, SQLLEN room, const SQLLEN* offset, bool piecewise) {
  Piece p;
  p.from = piecewise ? *offset : 0;
  if (piecewise && p.from > 0 && p.from >= size) {
    p.done = true;
    return p;
  }
  p.left = size - p.from;
  if (room < 0) room = 0;
  p.n = p.left < room ? p.left : room;
  return p;
}

// After written units went out (0 without a buffer): the offset moves on (a read of an
// empty value counts as one unit) and a cut value answers 01004.
SQLRETURN endPiece(const Piece& p, SQLLEN written, SQLLEN* offset, bool piecewise) {
  if (piecewise) *offset = p.from + (written > 0 ? written : (p.left == 0 ? 1 : 0));
  if (written < p.left) {
    post(MsgTruncated);
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

}  // namespace

SQLRETURN convertValue(const Value& value, const ColumnInfo& info, SQLSMALLINT target, SQLPOINTER buffer,
                       SQLLEN length, SQLLEN* indicator, SQLLEN* offset, bool piecewise) {
  if (value.isNull()) {
    if (piecewise && *offset > 0) return SQL_NO_DATA;
    if (!indicator) {
      post(MsgNoIndicator);
      return SQL_ERROR;
    }
    *indicator = SQL_NULL_DATA;
    if (piecewise) *offset = 1;
    return SQL_SUCCESS;
  }
  if (target == SQL_C_DEFAULT) target = defaultTarget(info.sqlType);
  switch (target) {
    case SQL_C_CHAR:
    case SQL_C_BINARY: {
      if (target == SQL_C_CHAR && buffer && length > 0 &&
          datetimeTooLong(value, info, length - 1, piecewise ? *offset : 0)) {
        post(MsgOutOfRange);
        return SQL_ERROR;
      }
      std::string formatted;  // numbers only: a text goes out from where it is
      if (value.kind != Kind::Text) formatted = textOf(value);
      const char* data = value.kind == Kind::Text ? value.s : formatted.data();
      const SQLLEN size = value.kind == Kind::Text ? static_cast<SQLLEN>(value.n) : static_cast<SQLLEN>(formatted.size());
      Piece p = pieceOf(size, target == SQL_C_CHAR ? length - 1 : length, offset, piecewise);
      if (p.done) return SQL_NO_DATA;
      if (indicator) *indicator = p.left;
      if (!buffer || length <= 0) return endPiece(p, 0, offset, piecewise);
      std::memcpy(buffer, data + p.from, static_cast<size_t>(p.n));
      if (target == SQL_C_CHAR) static_cast<char*>(buffer)[p.n] = 0;
      return endPiece(p, p.n, offset, piecewise);
    }
    case SQL_C_WCHAR: {
      if (buffer && length >= 2 && datetimeTooLong(value, info, length / 2 - 1, piecewise ? *offset : 0)) {
        post(MsgOutOfRange);
        return SQL_ERROR;
      }
      std::string formatted;
      if (value.kind != Kind::Text) formatted = textOf(value);
      const char* data = value.kind == Kind::Text ? value.s : formatted.data();
      const size_t bytes = value.kind == Kind::Text ? value.n : formatted.size();
      // ASCII (the common case) widens byte for unit straight into the buffer; other text
      // goes through UTF-16 in a buffer of the thread's.
      bool ascii = true;
      for (size_t k = 0; k < bytes && ascii; ++k) ascii = !(data[k] & 0x80);
      thread_local std::u16string wide;
      if (!ascii) widen(data, bytes, wide);
      const SQLLEN units = ascii ? static_cast<SQLLEN>(bytes) : static_cast<SQLLEN>(wide.size());
      Piece p = pieceOf(units, length / 2 - 1, offset, piecewise);  // in code units
      if (p.done) return SQL_NO_DATA;
      if (indicator) *indicator = p.left * 2;
      if (!buffer || length < 2) return endPiece(p, 0, offset, piecewise);
      SQLWCHAR* out = static_cast<SQLWCHAR*>(buffer);
      if (ascii) {
        for (SQLLEN k = 0; k < p.n; ++k) out[k] = static_cast<unsigned char>(data[p.from + k]);
      } else {
        std::memcpy(out, wide.data() + p.from, static_cast<size_t>(p.n) * 2);
      }
      out[p.n] = 0;
      return endPiece(p, p.n, offset, piecewise);
    }
    default: break;
  }
  // Fixed-length targets go out whole, once (a failed read may be tried again).
  if (piecewise && *offset > 0) return SQL_NO_DATA;
  SQLRETURN r = putFixed(value, info, target, buffer, indicator);
  if (piecewise && r != SQL_ERROR) *offset = 1;
  return r;
}

namespace {

bool isNumericTarget(SQLSMALLINT target) {
  switch (target) {
    case SQL_C_SLONG: case SQL_C_LONG: case SQL_C_ULONG: case SQL_C_SSHORT: case SQL_C_SHORT: case SQL_C_USHORT:
    case SQL_C_STINYINT: case SQL_C_TINYINT: case SQL_C_UTINYINT: case SQL_C_SBIGINT: case SQL_C_UBIGINT:
    case SQL_C_BIT: case SQL_C_DOUBLE: case SQL_C_FLOAT:
      return true;
    default:
      return false;
  }
}

// The current local date, for a TIME that goes to a TIMESTAMP.
void today(DateTime* t) {
  os_time now;
  bosdate(&now);
  t->year = now.year;
  t->month = now.month;
  t->day = now.day;
}

// A date, time or timestamp structure from a DATE, TIME or TIMESTAMP, or from a text that
// holds one (blanks around it forgiven). A TIMESTAMP gives a DATE its date (01S07 when its
// time is not midnight) and a TIME its time (01S07 when it has a fraction); a DATE is a
// TIMESTAMP at midnight and a TIME one of today. A DATE and a TIME do not convert to each
// other: 07006 from such a column, 22018 from a text; a text that is none of them is 22018,
// one that has the shape but a field out of range 22007.
SQLRETURN putDateTime(const Value& v, const ColumnInfo& info, SQLSMALLINT target, SQLPOINTER buffer,
                      SQLLEN* indicator) {
  const SQLSMALLINT want = target == SQL_C_DATE || target == SQL_C_TYPE_DATE   ? SQL_TYPE_DATE
                           : target == SQL_C_TIME || target == SQL_C_TYPE_TIME ? SQL_TYPE_TIME
                                                                               : SQL_TYPE_TIMESTAMP;
  if (v.kind != Kind::Text) {
    post(MsgRestrictedType) << typeName(info.sqlType) << static_cast<int32_t>(target);
    return SQL_ERROR;
  }
  uint32_t a = 0, b = v.n;
  while (a < b && v.s[a] == ' ') ++a;
  while (b > a && v.s[b - 1] == ' ') --b;
  DateTime t;
  bool shaped = false;
  const SQLSMALLINT have = parseDateTime(v.s + a, b - a, &t, &shaped);
  if (!have) {
    if (shaped) post(MsgBadDatetime) << "a field of the date or time is out of range";
    else post(MsgNotDatetime);
    return SQL_ERROR;
  }
  if ((want == SQL_TYPE_DATE && have == SQL_TYPE_TIME) || (want == SQL_TYPE_TIME && have == SQL_TYPE_DATE)) {
    if (isDatetime(info.sqlType)) post(MsgRestrictedType) << typeName(info.sqlType) << static_cast<int32_t>(target);
    else post(MsgNotDatetime);
    return SQL_ERROR;
  }
  SQLRETURN r = SQL_SUCCESS;
  if (want == SQL_TYPE_DATE && have == SQL_TYPE_TIMESTAMP && (t.hour || t.minute || t.second || t.fraction)) {
    post(MsgFraction) << "the time of the timestamp is dropped";
    r = SQL_SUCCESS_WITH_INFO;
  } else if (want == SQL_TYPE_TIME && t.fraction) {
    post(MsgFraction) << "the fraction of a second is dropped";
    r = SQL_SUCCESS_WITH_INFO;
  }
  if (want == SQL_TYPE_TIMESTAMP && have == SQL_TYPE_TIME) today(&t);
  SQLLEN size = 0;
  if (want == SQL_TYPE_DATE) {
    SQL_DATE_STRUCT d{static_cast<SQLSMALLINT>(t.year), static_cast<SQLUSMALLINT>(t.month),
                      static_cast<SQLUSMALLINT>(t.day)};
    if (buffer) std::memcpy(buffer, &d, sizeof d);
    size = sizeof d;
  } else if (want == SQL_TYPE_TIME) {
    SQL_TIME_STRUCT d{static_cast<SQLUSMALLINT>(t.hour), static_cast<SQLUSMALLINT>(t.minute),
                      static_cast<SQLUSMALLINT>(t.second)};
    if (buffer) std::memcpy(buffer, &d, sizeof d);
    size = sizeof d;
  } else {
    SQL_TIMESTAMP_STRUCT d{static_cast<SQLSMALLINT>(t.year),  static_cast<SQLUSMALLINT>(t.month),
                           static_cast<SQLUSMALLINT>(t.day),  static_cast<SQLUSMALLINT>(t.hour),
                           static_cast<SQLUSMALLINT>(t.minute), static_cast<SQLUSMALLINT>(t.second),
                           static_cast<SQLUINTEGER>(t.fraction)};
    if (buffer) std::memcpy(buffer, &d, sizeof d);
    size = sizeof d;
  }
  if (indicator) *indicator = size;
  return r;
}

SQLRETURN putFixed(const Value& value, const ColumnInfo& info, SQLSMALLINT target, SQLPOINTER buffer,
                   SQLLEN* indicator) {
  // A date is no number (a text column that holds numbers is another matter).
  if (isDatetime(info.sqlType) && value.kind == Kind::Text && isNumericTarget(target)) {
    post(MsgRestrictedType) << typeName(info.sqlType) << static_cast<int32_t>(target);
    return SQL_ERROR;
  }
  switch (target) {
    case SQL_C_TYPE_DATE: case SQL_C_DATE: case SQL_C_TYPE_TIME: case SQL_C_TIME: case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
      return putDateTime(value, info, target, buffer, indicator);
    case SQL_C_SLONG: case SQL_C_LONG: return putInteger<int32_t>(value, buffer, indicator);
    case SQL_C_ULONG: return putInteger<uint32_t>(value, buffer, indicator);
    case SQL_C_SSHORT: case SQL_C_SHORT: return putInteger<int16_t>(value, buffer, indicator);
    case SQL_C_USHORT: return putInteger<uint16_t>(value, buffer, indicator);
    case SQL_C_STINYINT: case SQL_C_TINYINT: return putInteger<int8_t>(value, buffer, indicator);
    case SQL_C_UTINYINT: return putInteger<uint8_t>(value, buffer, indicator);
    case SQL_C_SBIGINT: return putInteger<int64_t>(value, buffer, indicator);
    case SQL_C_UBIGINT: return putInteger<uint64_t>(value, buffer, indicator);
    case SQL_C_BIT: {
      bool isInt = false;
      int64_t i = 0;
      double d = 0;
      if (!numberOf(value, &isInt, &i, &d)) return SQL_ERROR;
      if (d < 0 || d >= 2) {
        post(MsgOutOfRange);
        return SQL_ERROR;
      }
      unsigned char bit = d >= 1 ? 1 : 0;
      if (buffer) *static_cast<unsigned char*>(buffer) = bit;
      if (indicator) *indicator = 1;
      return SQL_SUCCESS;
    }
    case SQL_C_DOUBLE:
    case SQL_C_FLOAT: {
      bool isInt = false;
      int64_t i = 0;
      double d = 0;
      if (!numberOf(value, &isInt, &i, &d)) return SQL_ERROR;
      if (target == SQL_C_DOUBLE) {
        if (buffer) std::memcpy(buffer, &d, sizeof d);
        if (indicator) *indicator = sizeof d;
      } else {
        float f = static_cast<float>(d);
        if (buffer) std::memcpy(buffer, &f, sizeof f);
        if (indicator) *indicator = sizeof f;
      }
      return SQL_SUCCESS;
    }
    default:
      post(MsgBufferType) << static_cast<int32_t>(target);
      return SQL_ERROR;
  }
}

}  // namespace

void RowsResult::addColumn(const char* name, SQLSMALLINT type, SQLULEN size, SQLSMALLINT nullable) {
  ColumnInfo c;
  c.name = name;
  c.sqlType = type;
  c.size = size;
  c.nullable = nullable;
  columns.push_back(std::move(c));
}

Value RowsResult::str(const std::string& s) {
  std::unique_ptr<char[]> copy(new char[s.size() + 1]);
  std::memcpy(copy.get(), s.c_str(), s.size() + 1);
  Value v = Value::text(copy.get(), static_cast<uint32_t>(s.size()));
  store_.push_back(std::move(copy));
  return v;
}

void RowsResult::addRow(std::vector<Value> values) {
  for (Value& v : values)
    if (v.kind == Kind::Text) v = str(std::string(v.s, v.n));
  rows.push_back(std::move(values));
}

}  // namespace kodrv
