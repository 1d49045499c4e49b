// Bodies of the frame's call points that belong to components built on top of it. The
// error records own the other two (koerror.cpp).
#include "frame/callpoints.h"

#include "ko/registry.h"

void koUnloadInstallerLibrary() { unloadOdbcInst(); }
