// Quoting and unquoting on arbitrary bytes, on code page 1252 or 932, with a quote byte that
// may also be a trail byte there. Every output goes to a buffer of exactly the size the
// routine promises, so the sanitizers catch a byte written or read outside it; and the
// routines must agree with each other:
// - strRemoveQuotes either leaves the text alone or returns the inside of a quoted string,
//   which strCopyQuoted turns back into the same text;
// - strCopyQuoted followed by strRemoveQuotes or strCopyUnquoted gives the source back
//   (less a lead byte cut off at its end, which quoting drops);
// - strCopyUnquoted gives what strRemoveQuotes gives whenever the latter accepts the text,
//   in a separate buffer and in place alike.
//
// Input: flags byte (bit 0: code page 932, bits 1-2: quote byte), then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ko/kodbcs.h"
#include "ko/kostr.h"
#include "platform/platform.h"

namespace {

const char kQuotes[] = {'\'', '"', '`', '\\'};  // ` and \ are trail bytes on 932

[[noreturn]] void fail() { std::abort(); }

// strCopyQuoted into a buffer of exactly 2 * n + 3 bytes; returns the quoted text (no NUL).
std::vector<char> quoted(const char* src, uint32_t n, char quote) {
  std::vector<char> out(2 * size_t(n) + 3);
  char* end = strCopyQuoted(out.data(), src, n, quote);
  size_t len = size_t(end - out.data());
  if (len + 1 > out.size() || *end != 0) fail();
  out.resize(len);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (koSetAnsiCodePage(data[0] & 1 ? 932 : 1252) != KoStatusOk) fail();
  char quote = kQuotes[(data[0] >> 1) & 3];
  const platform::CharTables& t = platform::charTables();
  std::vector<char> text(data + 1, data + size);
  uint32_t n = uint32_t(text.size());

  // Unquoting arbitrary text.
  std::vector<char> removed(text);
  uint32_t kept = strRemoveQuotes(removed.data(), n, quote);
  if (kept > n) fail();
  bool accepted = kept != n;  // the inside of a quoted string is always shorter
  if (!accepted && removed != text) fail();
  if (accepted) {
    std::vector<char> again = quoted(removed.data(), kept, quote);
    if (again != text) fail();
  }
  if (n >= 2) {
    std::vector<char> out(n - 1);  // n - 2 bytes at most, and the terminator
    char* end = strCopyUnquoted(out.data(), text.data(), n);
    size_t len = size_t(end - out.data());
    if (len > n - 2 || *end != 0) fail();
    if (accepted && (len != kept || (kept && std::memcmp(out.data(), removed.data(), kept) != 0))) fail();
    std::vector<char> inPlace(text);
    inPlace.push_back(0);
    char* endInPlace = strCopyUnquoted(inPlace.data(), inPlace.data(), n);
    if (size_t(endInPlace - inPlace.data()) != len || (len && std::memcmp(inPlace.data(), out.data(), len) != 0)) fail();
  }

  // Quoting and back.
  std::vector<char> q = quoted(text.data(), n, quote);
  uint32_t expect = n;
  {
    // A lead byte without its trail byte at the very end is dropped by quoting.
    uint32_t i = 0, last = 0;
    while (i < n) {
      last = i;
      i += (t.lead[uint8_t(text[i])] && i + 1 < n) ? 2 : 1;
    }
    if (n > 0 && last == n - 1 && t.lead[uint8_t(text[last])]) expect = n - 1;
  }
  std::vector<char> back(q);
  uint32_t backLen = strRemoveQuotes(back.data(), uint32_t(q.size()), quote);
  if (backLen != expect || (expect && std::memcmp(back.data(), text.data(), expect) != 0)) fail();
  std::vector<char> out(q.size() - 1);
  char* end = strCopyUnquoted(out.data(), q.data(), uint32_t(q.size()));
  if (size_t(end - out.data()) != expect || (expect && std::memcmp(out.data(), text.data(), expect) != 0)) fail();
  return 0;
}
