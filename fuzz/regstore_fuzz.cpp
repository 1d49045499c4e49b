// The Linux registry store's loader over arbitrary file text, on code page 1252 or 932:
// whatever it takes in, what it writes out must load back to the same text (the store
// neither loses nor invents keys and values when it rewrites a file), and nothing is read
// or written outside the buffers (the sanitizers watch).
//
// Input: flags byte (bit 0: code page 932), then the store file's text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ko/kodbcs.h"
#include "ko/corehooks.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 200000) return 0;
  if (koSetAnsiCodePage(data[0] & 1 ? 932 : 1252) != KoStatusOk) std::abort();
  int32_t live = koTestLiveAllocations();
  uint32_t firstLen = 0, secondLen = 0;
  char* first = platform::regStoreNormalise(reinterpret_cast<const char*>(data + 1), uint32_t(size - 1), &firstLen);
  if (!first) std::abort();
  char* second = platform::regStoreNormalise(first, firstLen, &secondLen);
  if (!second) std::abort();
  if (firstLen != secondLen || std::memcmp(first, second, firstLen) != 0) std::abort();
  platform::heapFree(first);
  platform::heapFree(second);
  if (koTestLiveAllocations() != live) std::abort();  // the tree went back whole
  return 0;
}
