// Values: their text forms, number syntax, and the moves into application buffers that
// SQLGetData and bound columns make.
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

const char* typeName(SQLSMALLINT type) {
  switch (type) {
    case SQL_INTEGER: return "INTEGER";
    case SQL_BIGINT: return "BIGINT";
    case SQL_SMALLINT: return "SMALLINT";
    case SQL_DOUBLE: return "DOUBLE";
    default: return "VARCHAR";
  }
}

SQLLEN displaySize(const ColumnInfo& c) {
  switch (c.sqlType) {
    case SQL_INTEGER: return 11;
    case SQL_BIGINT: return 20;
    case SQL_SMALLINT: return 6;
    case SQL_DOUBLE: return 24;
    default: return static_cast<SQLLEN>(c.size);
  }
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

SQLSMALLINT defaultTarget(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_BIGINT: return SQL_C_SBIGINT;
    case SQL_SMALLINT: return SQL_C_SSHORT;
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    default: return SQL_C_CHAR;
  }
}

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

SQLRETURN putFixed(const Value& value, SQLSMALLINT target, SQLPOINTER buffer, SQLLEN* indicator);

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
  SQLRETURN r = putFixed(value, target, buffer, indicator);
  if (piecewise && r != SQL_ERROR) *offset = 1;
  return r;
}

namespace {

SQLRETURN putFixed(const Value& value, SQLSMALLINT target, SQLPOINTER buffer, SQLLEN* indicator) {
  switch (target) {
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
