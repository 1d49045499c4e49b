// buttoken over arbitrary text in every dialect and mode: reads tokens until the end and
// checks that each read stays inside its buffer (sized exactly), moves the cursor forward
// and never past the terminator, keeps the kind and the length within bounds, and gives a
// heap token back in full. Input: mode (2 bytes), maxLen (1 byte), code page (1 byte), text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ko/buttoken.h"
#include "ko/kodbcs.h"
#include "ko/ram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint16_t mode = static_cast<uint16_t>(data[0] | data[1] << 8);
  uint32_t maxLen = data[2];
  if (koSetAnsiCodePage(data[3] & 1 ? 932 : 1252) != KoStatusOk) abort();
  std::vector<unsigned char> text(data + 4, data + size);
  text.push_back(0);
  const unsigned char* end = text.data() + std::strlen(reinterpret_cast<const char*>(text.data()));

  uint32_t dialect = mode & KoTokDialectMask;
  bool unlimited = dialect == 4 || dialect == 6;
  const unsigned char* cursor = text.data();
  for (int guard = 0;; ++guard) {
    if (guard > 100000) abort();
    size_t room = unlimited ? static_cast<size_t>(end - cursor) + 2 : maxLen;
    // An exactly sized buffer: the sanitizer sees any byte written past it.
    std::vector<unsigned char> token(room ? room : 1);
    const unsigned char* before = cursor;
    if (buttoken(token.data(), &cursor, mode, maxLen)) {
      if (cursor != before) abort();  // a failed read keeps the cursor
      break;
    }
    if (cursor < before || cursor > end) abort();
    uint8_t kind = token[0];
    if (kind > KoTokEnd) abort();
    if (kind == KoTokEnd) {
      if (cursor != end || token[1] != 0) abort();
      break;
    }
    if (cursor == before) abort();  // every token but the end consumes something
    if (unsigned char* heap = buttokenHeapText(token.data(), mode)) {
      if (std::strlen(reinterpret_cast<char*>(heap)) > static_cast<size_t>(cursor - before)) abort();
      ramFree(heap);
    } else {
      size_t len = std::strlen(reinterpret_cast<char*>(token.data() + 1));
      if (len == 0 && !(mode & KoTokCut)) abort();  // only a cut token can come out empty
      if (!unlimited && len > maxLen - 2) abort();
      if (len > static_cast<size_t>(cursor - before)) abort();
    }
  }
  return 0;
}
