// Standard streams of the Win32 backend: the runtime library's descriptors.
#include <fcntl.h>
#include <io.h>

#include "platform/platform.h"

namespace platform {

bool streamIsTerminal(int fd) { return _isatty(fd) != 0; }

void streamSetBinary(int fd) { _setmode(fd, _O_BINARY); }

}  // namespace platform
