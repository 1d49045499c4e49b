// Helpers shared by the string tests: byte-string literals and the reported message.
#ifndef KO_TESTS_STRTEST_H
#define KO_TESTS_STRTEST_H

#include <string>

#include "ko/testhooks.h"

inline const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
inline unsigned char* W(char* s) { return reinterpret_cast<unsigned char*>(s); }
inline std::string S(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
inline std::string S(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p)); }

// The message number the string layer reported since the last call (0: none), and its text.
struct Reported {
  uint32_t id;
  std::string text;
};
inline Reported takeReport() {
  const char* text = nullptr;
  uint32_t id = koTestLastMessage(&text);
  Reported r{id, text ? text : ""};
  koTestClearLastMessage();
  return r;
}

#endif
