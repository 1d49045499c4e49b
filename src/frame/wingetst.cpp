/*
 * Copies the module's message id, length plus one bytes, into buffer and returns the length.
 */
#include "ko/wingetst.h"

#include <cstring>

#include "frame/libmain.h"
#include "platform/platform.h"

uint32_t winGetString(char* buffer, uint32_t id) {
  char text[kWinGetStringMax + 1];
  uint32_t length = platform::loadMessage(koModuleHandle(), id, text, sizeof text);
  std::memcpy(buffer, text, length + 1);
  return length;
}
