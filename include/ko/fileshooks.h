// Test hook of the files layer: the ODBC installer library the profile settings load.
// Not part of the library's API, like ko/testhooks.h (which says how tests reach them).
//
// Threads: the name is process-wide: set it while no other thread reads or writes settings.
#ifndef KO_FILESHOOKS_H
#define KO_FILESHOOKS_H

#include "ko/kodefs.h"

// The ODBC installer library that the profile calls load (null: the platform's own) for
// tests with it missing; unloads a loaded one, so the next call loads by the new name.
void koTestSetInstallerLibrary(const char* name);

#endif
