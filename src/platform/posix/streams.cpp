// Standard streams of the POSIX backend.
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

bool streamIsTerminal(int fd) { return isatty(fd) == 1; }

void streamSetBinary(int) {}

}  // namespace platform
