// strLike on arbitrary text and patterns, on code page 1252 or 932, every flag and several
// sets of role bytes (one of them a lead byte on 932). Besides the sanitizers' checks, each
// answer is held against a memoised character-by-character model of the same rules.
//
// Input: flags byte (bit 0: code page 932, bit 1: case-sensitive, bit 2: no trim, bits 3-4:
// role bytes), a byte that splits the rest into text and pattern, then the bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ko/kodbcs.h"
#include "ko/kostr.h"
#include "platform/platform.h"
#include "support/string_models.h"

namespace {

const strmodel::LikeRoles kRoles[] = {{'%', '_', '\\'}, {'*', '?', '!'}, {'%', '_', 0}, {'%', '`', '\x82'}};

// The pattern as the matcher sees it after trimming: trailing blanks go, and with them an
// escape that only escaped one of them.
uint32_t trimmedPattern(const platform::CharTables& t, const uint8_t* p, uint32_t plen, char escape) {
  uint32_t n = strRightTrim(reinterpret_cast<const char*>(p), plen);
  if (n == plen || escape == 0) return n;
  for (uint32_t i = 0; i < n;) {
    uint32_t k = strmodel::charLen(t, {p, n}, i);
    if (k == 1 && p[i] == uint8_t(escape)) {
      if (i + 1 == n) return i;
      k += strmodel::charLen(t, {p, n}, i + 1);
    }
    i += k;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t flags = data[0];
  if (koSetAnsiCodePage(flags & 1 ? 932 : 1252) != KoStatusOk) std::abort();
  bool cs = flags & 2, noTrim = flags & 4;
  strmodel::LikeRoles r = kRoles[(flags >> 3) & 3];
  size_t rest = size - 2;
  size_t split = rest ? data[1] % (rest + 1) : 0;
  // Exact-size copies, so that any read past either end is caught.
  std::vector<uint8_t> text(data + 2, data + 2 + split), pattern(data + 2 + split, data + size);
  uint32_t slen = uint32_t(text.size()), plen = uint32_t(pattern.size());
  const char* s = reinterpret_cast<const char*>(text.data());
  const char* p = reinterpret_cast<const char*>(pattern.data());
  unsigned got = strLike(s, slen, p, plen, r.any, r.one, r.escape, cs, noTrim);
  if (got > 1) std::abort();

  const platform::CharTables& t = platform::charTables();
  if (slen <= 300 && plen <= 80) {
    uint32_t ms = noTrim ? slen : strRightTrim(s, slen);
    uint32_t mp = noTrim ? plen : trimmedPattern(t, pattern.data(), plen, r.escape);
    strmodel::Like model(t, {text.data(), ms}, {pattern.data(), mp}, r, cs);
    if (model.matches() != (got == 1)) std::abort();
  }
  // The terminated form agrees when neither side holds a NUL.
  if ((!slen || !std::memchr(s, 0, slen)) && (!plen || !std::memchr(p, 0, plen))) {
    std::vector<char> zs(text.begin(), text.end()), zp(pattern.begin(), pattern.end());
    zs.push_back(0);
    zp.push_back(0);
    if (strLike(zs.data(), zp.data(), r.any, r.one, r.escape, cs, noTrim) != got) std::abort();
  }
  return 0;
}
