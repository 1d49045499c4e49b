// Query files and initialisation files travel between the targets: a file that one target
// writes reads back the same on every other. tests/files/fixtures/ holds such files,
// checked in byte for byte: a query file as the library writes it (plain and enciphered;
// the bytes are the library's own on every target) and an initialisation file as each
// target's profile writer leaves it (CRLF from Windows, LF from Linux). The tests of
// koqueryf_test.cpp and koini_test.cpp named ...OnEveryTarget read every fixture on every
// target and compare what the target writes with the fixture of its kind.
#ifndef KO_TESTS_FILES_FIXTURES_H
#define KO_TESTS_FILES_FIXTURES_H

#include <string>

#include "support/paths.h"

inline std::string fixture(const char* name) { return winePath(std::string(KOCORE_FIXTURES) + "/" + name); }

#endif
