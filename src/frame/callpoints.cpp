// Bodies of the frame's call points whose owners are not built yet: the profile calls
// (installer library) do not exist, so there is nothing to unload. The error records own
// the other two (koerror.cpp).
#include "frame/callpoints.h"

void koUnloadInstallerLibrary() {}
