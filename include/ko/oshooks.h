// Test hooks of the os layer (bos*): its last report on the calling thread, and the DOS
// path rules on any platform.
// Not part of the library's API, like ko/testhooks.h (which says how tests reach them).
//
// Threads: the last report is the calling thread's own; the DOS rules are switched for the
// whole process: switch them while no other thread builds paths.
#ifndef KO_OSHOOKS_H
#define KO_OSHOOKS_H

#include "ko/kodefs.h"

// Last catalogue message reported by the os layer on the calling thread, with the native
// system error and the placeholder texts (empty when not given). id 0: none since the last
// clear. Kept beside the thread's error list, so that tests see every report of the layer
// whatever list (or none) is installed.
struct KoTestReport {
  uint16_t id;
  int32_t native;
  char text1[260];
  char text2[260];
};
void koTestLastReport(KoTestReport* out);
void koTestClearLastReport();

// The path operations (bosfpath, bospath, bosmpath, bosParseName, bosgtcwd) follow the DOS
// rules of the Windows build ("\", drive letters, upper-casing) with currentDirectory
// (such as "C:\WORK") as the current directory of its drive and the roots as those of the
// other drives, whatever the platform; null returns them to the platform's rules and
// directory. File operations are not affected.
void koTestUseDosPaths(const char* currentDirectory);

#endif
