// The message catalogue on POSIX: the same list as the Win32 string table, in id order.
#include <cstring>

#include "platform/platform.h"

namespace platform {

namespace {

struct Message {
  uint32_t id;
  const char* text;
};

constexpr Message kMessages[] = {
#define KO_MESSAGE(id, text) {id, text},
#include "frame/messages.def"
#undef KO_MESSAGE
};

}  // namespace

uint32_t loadMessage(void*, uint32_t id, char* buffer, uint32_t size) {
  if (!size) return 0;
  buffer[0] = '\0';
  uint32_t lo = 0, hi = sizeof(kMessages) / sizeof(kMessages[0]);
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (kMessages[mid].id < id) {
      lo = mid + 1;
    } else if (kMessages[mid].id > id) {
      hi = mid;
    } else {
      // As the Win32 string loader does: cut to the buffer, always terminated.
      size_t length = std::strlen(kMessages[mid].text);
      if (length > size - 1) length = size - 1;
      std::memcpy(buffer, kMessages[mid].text, length);
      buffer[length] = '\0';
      return static_cast<uint32_t>(length);
    }
  }
  return 0;
}

}  // namespace platform
