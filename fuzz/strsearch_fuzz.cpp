// The block-at-a-time paths of the case-blind comparison and of the string search, held
// against character-by-character models on code page 1252 or 932: strCompareCi (both
// forms), strEqualCi and the counted strFind on arbitrary bytes.
//
// Input: flags byte (bit 0: code page 932), a byte that splits the rest into a and b.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ko/kodbcs.h"
#include "ko/kostr.h"
#include "platform/platform.h"
#include "support/string_models.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char* chars(const Bytes& b) { return reinterpret_cast<const char*>(b.data()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  if (koSetAnsiCodePage(data[0] & 1 ? 932 : 1252) != KoStatusOk) std::abort();
  const platform::CharTables& t = platform::charTables();
  size_t rest = size - 2;
  size_t split = rest ? data[1] % (rest + 1) : 0;
  Bytes a(data + 2, data + 2 + split), b(data + 2 + split, data + size);
  uint32_t alen = uint32_t(a.size()), blen = uint32_t(b.size());

  int want = strmodel::compareCi(t, a, b);
  if (strCompareCi(chars(a), alen, chars(b), blen) != want) std::abort();
  if (strEqualCi(chars(a), alen, chars(b), blen) != (want == 0 && alen == blen ? 1 : 0)) std::abort();
  if (-strCompareCi(chars(b), blen, chars(a), alen) != want) std::abort();
  // The terminated form over the text before each side's first NUL.
  Bytes za(a.begin(), std::find(a.begin(), a.end(), 0)), zb(b.begin(), std::find(b.begin(), b.end(), 0));
  int wantZ = strmodel::compareCi(t, za, zb);
  za.push_back(0);
  zb.push_back(0);
  if (strCompareCi(chars(za), chars(zb)) != wantZ) std::abort();

  long at = strmodel::find(t, a, b);
  const char* hit = strFind(chars(a), alen, chars(b), blen);
  if ((hit ? long(hit - chars(a)) : -1) != at) std::abort();
  return 0;
}
