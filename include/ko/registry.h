// Profile settings: the two private-profile calls through which drivers and tools read and
// write their settings by file, section and key, wherever a file's settings really live --
// in the registry for seven well-known files, through the ODBC installer for the ODBC
// files, or in the initialisation file itself.
//
// Registry-kept files: ODBC.INI (current user, "SOFTWARE\ODBC\ODBC.INI\"; through the ODBC
// installer when it loads), ODBCINST.INI (local machine, "SOFTWARE\ODBC\ODBCINST.INI\"; on
// Linux through the installer too), CONTROL.INI (current user, "Control Panel\"), and
// PORTLINK.INI, MAPVW15.INI, ZEZEV.INI (current user) and PORTINST.INI (local machine) under
// "SOFTWARE\HALCYONIX\<file>\". The part of the file name after the last directory
// separator picks one when it is, whole and in any case, one of these names ("odbc" or
// "my-odbc.ini" are initialisation files). Windows upper-cases the whole name in the
// caller's buffer; Linux leaves it as given, its file systems being case-sensitive.
// For the registry and the installer a section is one registry key: a name that is empty,
// holds "\" (as a character: the trail byte of a double-byte character is none) or a
// control byte, or is "." or "..", is refused by writes and read as missing; no write on
// any route takes a section without a name.
//
// On Linux the registry is a store of text files (KO_REGISTRY_DIR, see the README), the
// ODBC installer is unixODBC's libodbcinst.so.2 (its odbc.ini and odbcinst.ini, where
// ODBCINI and ODBCSYSINI say), and initialisation files are read and written with the
// rules of the Windows calls.
//
// Threads: the profile calls may be made from any thread; the ODBC installer library is
// loaded and unloaded under the library's lock.
#ifndef KO_REGISTRY_H
#define KO_REGISTRY_H

#include "ko/kodefs.h"

// With section and key: the value, or the default (null: empty). With a null key: the
// section's key names; with a null section: the section names. An empty key or section
// asks for the list as well in the registry and the installer, and reads the default in an
// initialisation file (as Windows' own call). A list is a run of terminated names and one
// more terminator; one longer than size is cut to size bytes with the last two made
// terminators, and the result is then size - 2; a list without names reads as the default
// (an initialisation file's section list: as an empty list). Returns the bytes written
// before the final terminator; never fails (failures read as the default).
KO_API uint32_t ntGetProfileString(const char* section, const char* key, const char* defaultText, char* out,
                                   uint32_t size, char* file);
// With a value: writes it. With a null or empty value: deletes the key (an initialisation
// file keeps an empty value instead, as the system call does). With a null or empty key:
// deletes the section with everything in it. A key or section that is not there counts as
// deleted. A null or empty section fails with kMsgInvalidParameter (1517, "Invalid
// Parameter") on every route.
KO_API KoStatus ntWriteProfileString(const char* section, const char* key, const char* value, char* file);
// Where the settings of file live, in words for people: "registry HKEY_...\<key>" (on
// Linux followed by " in <store file>"), "ODBC installer <library>" (on Linux followed by
// " (<the file unixODBC keeps>)"), or "initialisation file <name>". The name is mapped as
// the calls map it; the installer is loaded to see whether it is there. Returns the route:
// 0 registry, 1 initialisation file, 2 ODBC installer.
KO_API uint16_t ntDescribeProfileFile(char* file, char* out, uint32_t size);
// Releases the ODBC installer library if the calls loaded it; the next call loads it again.
KO_API void unloadOdbcInst();

#endif
