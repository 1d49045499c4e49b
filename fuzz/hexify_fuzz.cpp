// The hexadecimal converters: bytes to digits and back (also in place), decoding of
// arbitrary text (fails exactly when a byte is no hex digit, and then writes nothing), the
// escaped form, and the number form with its padding. Input: minDigits, escape, bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ko/hexify.h"

namespace {

bool isHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint16_t minDigits = data[0] % 32;
  unsigned char escape = data[1];
  const unsigned char* bytes = data + 2;
  uint32_t n = static_cast<uint32_t>(size - 2);

  // Round trip through an exact buffer, and in place.
  std::vector<unsigned char> digits(2 * n);
  if (hexify(digits.data(), bytes, n) != 2 * n) abort();
  if (!isHexString(digits.data(), 2 * n)) abort();
  std::vector<unsigned char> back(n);
  if (dehexify(back.data(), digits.data(), 2 * n) || (n && std::memcmp(back.data(), bytes, n))) abort();
  std::vector<unsigned char> inPlace(2 * n);
  if (n) std::memcpy(inPlace.data(), bytes, n);
  hexifyHuge(inPlace.data(), inPlace.data(), n);
  if (inPlace != digits) abort();
  if (dehexifyHuge(inPlace.data(), inPlace.data(), 2 * n) || (n && std::memcmp(inPlace.data(), bytes, n))) abort();

  // The input itself as digits.
  bool allHex = true;
  for (uint32_t i = 0; i < n; ++i) allHex = allHex && isHex(bytes[i]);
  if (isHexString(bytes, n) != allHex) abort();
  std::vector<unsigned char> out((n + 1) / 2 + 1, 0xA5);
  KoStatus st = dehexify(out.data(), bytes, n);
  if ((st == KoStatusOk) != allHex) abort();
  if (!allHex)
    for (unsigned char c : out)
      if (c != 0xA5) abort();
  std::vector<unsigned char> escaped(2 * ((n + 1) / 2) + 1);
  uint32_t outLen = 0;
  st = dehexify(escaped.data(), bytes, n, escape, &outLen);
  if ((st == KoStatusOk) != allHex) abort();
  if (allHex) {
    uint32_t expect = 0;
    for (uint32_t i = 0; i < (n + 1) / 2; ++i) expect += out[i] == escape ? 2 : 1;
    if (outLen != expect) abort();
  }

  // A 32-bit value: at least minDigits (at most 19) digits, and the value back.
  uint32_t value = 0;
  for (uint32_t i = 0; i < n && i < 4; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  unsigned char buf[20];
  uint16_t count = hexify(buf, value, minDigits);
  if (count != std::strlen(reinterpret_cast<char*>(buf)) || count < (minDigits < 19 ? minDigits : 19)) abort();
  uint32_t parsed = 0;
  for (uint16_t i = 0; i < count; ++i) parsed = parsed << 4 | static_cast<uint32_t>(buf[i] <= '9' ? buf[i] - '0' : buf[i] - 'A' + 10);
  if (parsed != value) abort();
  return 0;
}
