// Helpers shared by the string tests: byte-string literals and the reported message.
#ifndef KO_TESTS_STRTEST_H
#define KO_TESTS_STRTEST_H

#include <functional>
#include <string>

#include "ko/corehooks.h"
#include "ko/testhooks.h"
#include "support/faultwalk.h"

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

// walkMemoryFaults over one operation: run() builds its state with no fault armed, calls
// arm() and then performs the operation, so only the operation's requests fail.
inline uint32_t walkMemoryFaultsOf(const std::function<bool(const std::function<void()>& arm)>& run) {
  uint32_t nth = 0;
  return walkMemoryFaults([&] {
    uint32_t mine = ++nth;
    koTestFailMemory(0);
    return run([mine] { koTestFailMemory(mine); });
  });
}

#endif
