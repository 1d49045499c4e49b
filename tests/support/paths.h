// Paths as the test programs (and the profile differential's driver) name them on their
// target: the separator, and a Linux path in the form a Win32 program takes it under Wine,
// which reaches the Linux root as drive Z:.
#ifndef KO_TESTS_PATHS_H
#define KO_TESTS_PATHS_H

#include <string>

#if defined(_WIN32)
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// On Win32 "/a/b" becomes "Z:\a\b", and every "/" in any other path a "\"; on Linux the
// path stays as it is.
inline std::string winePath(std::string path) {
#if defined(_WIN32)
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}

#endif
