// The trace window on POSIX: a driver's process has no window system, so no window is
// ever made and the edit operations have nothing to act on.
#include <cstring>

#include "ko/testhooks.h"
#include "platform/platform.h"

namespace platform {

bool traceWindowCreate(void*, void*, void*, TraceWindow* out) {
  *out = TraceWindow{};
  return false;
}

void traceWindowDestroy(TraceWindow* window) { *window = TraceWindow{}; }

uint32_t traceEditText(void*, char* buffer, uint32_t capacity) {
  if (capacity) buffer[0] = '\0';
  return 0;
}

void traceEditDropLines(void*, uint32_t) {}
void traceEditAppend(void*, const char*) {}
void traceEditRedraw(void*, bool) {}
void traceWindowTopMost(void*, bool) {}

}  // namespace platform

bool koTestInspectTraceWindow(void*, KoTestTraceWindow* out) {
  std::memset(out, 0, sizeof *out);
  return false;
}

uint32_t koTestWindowText(void* window, char* buffer, uint32_t capacity) {
  return platform::traceEditText(window, buffer, capacity);
}

bool koTestResizeWindow(void*, int32_t, int32_t) { return false; }
