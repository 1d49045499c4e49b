// The message catalogue on Win32: the DLL's string-table resource; and the diagnostic
// message boxes.
#include <windows.h>

#include "platform/fault.h"
#include "platform/platform.h"

namespace platform {

uint32_t loadMessage(void* module, uint32_t id, char* buffer, uint32_t size) {
  if (!size) return 0;
  buffer[0] = '\0';
  int length = LoadStringA(static_cast<HINSTANCE>(module), id, buffer, static_cast<int>(size));
  return length > 0 ? static_cast<uint32_t>(length) : 0;
}

void messageBox(const char* title, const char* text) {
  if (messageBoxDiverted(title, text)) return;
  MessageBoxA(nullptr, text, title, MB_OK | MB_ICONWARNING);
}

}  // namespace platform
