// The code page that kocore's byte strings are in. On Windows it is the system's ANSI code
// page and cannot be changed here. On Linux it is 1252 unless the host picks another,
// either with koSetAnsiCodePage or with the environment variable KO_ANSI_CODEPAGE read when
// the library loads (1250-1258, 874, and the double-byte pages 932, 936, 949, 950). File
// names go to the system in the OEM code page: the identity on Linux unless
// koSetOemCodePage or KO_OEM_CODEPAGE names one (437, 850, 852, 866 or an ANSI page).
// A variable that names no known page is ignored.
//
// Threads: the character routines may run on any thread at once. The code pages are
// process-wide: set them at start-up, before other threads read text with them.
#ifndef KO_KODBCS_H
#define KO_KODBCS_H

#include "ko/kodefs.h"

KO_API uint32_t koGetAnsiCodePage();
// Fails for a page the platform does not know; on Windows unless cp is already the
// system's page. Switch before the strings in use depend on it: text is not converted.
KO_API KoStatus koSetAnsiCodePage(uint32_t cp);
KO_API uint32_t koGetOemCodePage();
// cp 0 makes the OEM conversion the identity again (Linux).
KO_API KoStatus koSetOemCodePage(uint32_t cp);

#endif
