// The message catalogue on Win32: the DLL's string-table resource; the system's texts for
// its error codes; and the diagnostic message boxes.
#include <windows.h>

#include <cstring>

#include "platform/fault.h"
#include "platform/platform.h"

namespace platform {

uint32_t loadMessage(void* module, uint32_t id, char* buffer, uint32_t size) {
  if (!size) return 0;
  buffer[0] = '\0';
  int length = LoadStringA(static_cast<HINSTANCE>(module), id, buffer, static_cast<int>(size));
  return length > 0 ? static_cast<uint32_t>(length) : 0;
}

uint32_t systemErrorText(int32_t native, char* buffer, uint32_t size) {
  if (!size) return 0;
  buffer[0] = '\0';
  // FormatMessageA fails rather than cut a text that does not fit a buffer of the caller's,
  // so the system allocates one of the text's size.
  char* text = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                    FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                nullptr, static_cast<DWORD>(native), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  if (!text) return 0;
  if (length > size - 1) length = size - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  LocalFree(text);
  return length;
}

void messageBox(const char* title, const char* text) {
  if (messageBoxDiverted(title, text)) return;
  MessageBoxA(nullptr, text, title, MB_OK | MB_ICONWARNING);
}

}  // namespace platform
