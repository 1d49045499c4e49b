// Standard streams of the operating-system layer, for command-line hosts.
#include "ko/bos.h"
#include "platform/platform.h"

uint16_t bosIsTerminal(uint32_t stream) {
  return stream <= 2 && platform::streamIsTerminal(static_cast<int>(stream)) ? 1 : 0;
}

void bosBinaryStream(uint32_t stream) {
  if (stream <= 2) platform::streamSetBinary(static_cast<int>(stream));
}
