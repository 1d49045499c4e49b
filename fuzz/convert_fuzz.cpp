// The number converters against a plain model of their rules: blanks (with the double-byte
// space on 932) and plus signs around the digits, an optional minus for the signed forms,
// the ranges of each width, 2701 for too large and 2702 for a stray character. Also the
// number-to-text forms, back and forth, and the fixed-width field in an exact buffer.
// Input: code page (1 byte), width (1 byte), value (4 bytes), text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ko/convert.h"
#include "ko/kodbcs.h"
#include "ko/messages.h"
#include "ko/kostr.h"
#include "ko/corehooks.h"

namespace {

struct Model {
  bool ok;
  uint32_t message;
  uint64_t magnitude;
  bool negative;
};

// A blank is what right-trimming drops: a space of the code page or the double-byte space.
bool blankAt(const std::string& s, size_t i, size_t* len) {
  for (size_t n = 1; n <= 2 && i + n <= s.size(); ++n) {
    if (n == 2 && static_cast<unsigned char>(s[i]) != 0x81) break;
    if (strRightTrim(s.c_str() + i, static_cast<uint32_t>(n)) == 0) {
      *len = n;
      return true;
    }
  }
  return false;
}

size_t skip(const std::string& s, size_t i, bool plus) {
  size_t len;
  while (i < s.size()) {
    if (plus && s[i] == '+') {
      ++i;
    } else if (blankAt(s, i, &len)) {
      i += len;
    } else {
      break;
    }
  }
  return i;
}

Model unsignedModel(const std::string& s, size_t i) {
  i = skip(s, i, true);
  uint64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    if (v > 0xFFFFFFFFull) return {false, kMsgNumberTooLarge, 0, false};
  }
  i = skip(s, i, false);
  if (i != s.size()) return {false, kMsgInvalidNumberChar, 0, false};
  return {true, 0, v, false};
}

Model signedModel(const std::string& s) {
  size_t i = skip(s, 0, false);
  bool negative = i < s.size() && s[i] == '-';
  Model m = unsignedModel(s, negative ? i + 1 : i);
  if (!m.ok) return m;
  if (m.magnitude > 2147483648ull || (m.magnitude == 2147483648ull && !negative))
    return {false, kMsgNumberTooLarge, 0, false};
  m.negative = negative;
  return m;
}

template <typename T>
void checkUnsigned(const std::string& s, uint64_t max) {
  Model m = unsignedModel(s, 0);
  if (m.ok && m.magnitude > max) m = {false, kMsgNumberTooLarge, 0, false};
  T out = 7;
  koTestClearLastMessage();
  KoStatus st = convert(reinterpret_cast<const unsigned char*>(s.c_str()), &out);
  if ((st == KoStatusOk) != m.ok) abort();
  if (m.ok && out != m.magnitude) abort();
  if (!m.ok && (out != 7 || koTestLastMessage() != m.message)) abort();
}

template <typename T>
void checkSigned(const std::string& s, int64_t min, int64_t max) {
  Model m = signedModel(s);
  int64_t value = m.negative ? -static_cast<int64_t>(m.magnitude) : static_cast<int64_t>(m.magnitude);
  if (m.ok && (value < min || value > max)) m = {false, kMsgNumberTooLarge, 0, false};
  T out = 7;
  koTestClearLastMessage();
  KoStatus st = convert(reinterpret_cast<const unsigned char*>(s.c_str()), &out);
  if ((st == KoStatusOk) != m.ok) abort();
  if (m.ok && out != value) abort();
  if (!m.ok && (out != 7 || koTestLastMessage() != m.message)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  if (koSetAnsiCodePage(data[0] & 1 ? 932 : 1252) != KoStatusOk) abort();
  uint16_t width = data[1] % 48;
  uint32_t value = static_cast<uint32_t>(data[2] | data[3] << 8 | data[4] << 16 | static_cast<uint32_t>(data[5]) << 24);
  std::string raw(reinterpret_cast<const char*>(data + 6), size - 6);
  std::string s = raw.substr(0, raw.find('\0'));

  checkUnsigned<uint32_t>(s, 0xFFFFFFFFull);
  checkUnsigned<uint16_t>(s, 0xFFFF);
  checkUnsigned<uint8_t>(s, 0xFF);
  checkSigned<int32_t>(s, INT32_MIN, INT32_MAX);
  checkSigned<int16_t>(s, INT16_MIN, INT16_MAX);
  checkSigned<int8_t>(s, INT8_MIN, INT8_MAX);

  // The counted forms read their bytes only (a copy with nothing behind it) and stop at a NUL.
  std::vector<unsigned char> exact(raw.begin(), raw.end());
  uint32_t counted = 7, whole = 9;
  KoStatus a = convert(exact.data(), static_cast<uint32_t>(exact.size()), &counted);
  KoStatus b = convert(reinterpret_cast<const unsigned char*>(s.c_str()), &whole);
  if (a != b || (a == KoStatusOk && counted != whole)) abort();

  // Number to text and back.
  unsigned char buf[16];
  uint16_t n = convert(buf, value);
  uint32_t back = 0;
  if (n != std::strlen(reinterpret_cast<char*>(buf)) || convert(buf, &back) || back != value) abort();
  int32_t signedValue = static_cast<int32_t>(value), signedBack = 0;
  n = convert(buf, signedValue);
  if (n != std::strlen(reinterpret_cast<char*>(buf)) || convert(buf, &signedBack) || signedBack != signedValue) abort();

  // The fixed-width field fills exactly width bytes and its terminator.
  std::vector<unsigned char> field(width + 1u);
  for (uint16_t left = 0; left < 2; ++left) {
    uint16_t digits = convert(field.data(), width, value, left);
    if (field[width] != 0 || std::strlen(reinterpret_cast<char*>(field.data())) != width) abort();
    if (digits) {
      uint32_t read = 0;
      if (convert(field.data(), &read) || read != value) abort();
    } else if (value && width) {
      if (field[0] != '*' && width > 1) abort();
    }
  }
  return 0;
}
