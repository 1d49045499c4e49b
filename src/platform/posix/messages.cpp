// The message catalogue on POSIX: the same list as the Win32 string table, in id order;
// the C library's texts for errno values; and the diagnostic boxes, which have no window
// to appear in and go to standard error.
#include <cstdio>
#include <cstring>

#include "platform/fault.h"
#include "platform/platform.h"

namespace platform {

namespace {

struct Message {
  uint32_t id;
  const char* text;
};

constexpr Message kMessages[] = {
#define KO_MESSAGE(id, name, text) {id, text},
#include "ko/messages.def"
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

uint32_t systemErrorText(int32_t native, char* buffer, uint32_t size) {
  if (!size) return 0;
  // C++ on glibc always has _GNU_SOURCE, so strerror_r is the GNU form: it returns the text,
  // either a constant string of its own or its words written into buffer (cut and
  // terminated). The XSI form, which returns an int, would not compile here.
  const char* text = strerror_r(native, buffer, size);
  if (text != buffer) {
    size_t length = std::strlen(text);
    if (length > size - 1) length = size - 1;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
  }
  return static_cast<uint32_t>(std::strlen(buffer));
}

void messageBox(const char* title, const char* text) {
  if (messageBoxDiverted(title, text)) return;
  // One write per box, so that boxes of several threads do not interleave.
  char out[1024];
  size_t n = 0;
  auto put = [&](const char* s) {
    for (; *s && n < sizeof out - 1; ++s)
      if (*s != '\r') out[n++] = *s;
  };
  put(title);
  put("\n");
  put(text);
  if (n && out[n - 1] != '\n' && n < sizeof out - 1) out[n++] = '\n';
  std::fwrite(out, 1, n, stderr);
  std::fflush(stderr);
}

}  // namespace platform
