// Character stepping shared by the byte-string routines. A lead byte takes the next byte
// with it unless that byte is the terminator or lies beyond the length; everything else is
// a one-byte character.
#ifndef KO_STRINGS_STRINT_H
#define KO_STRINGS_STRINT_H

#include <cstdint>

#include "platform/platform.h"

namespace kostr {

using Tables = platform::CharTables;

inline const Tables& tables() { return platform::charTables(); }

inline const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }
inline uint8_t* bytes(char* s) { return reinterpret_cast<uint8_t*>(s); }

// Bytes of the character at p, with left bytes available (left >= 1).
inline uint32_t charLen(const Tables& t, const uint8_t* p, uint32_t left) {
  return (left >= 2 && t.lead[p[0]] && p[1] != 0) ? 2 : 1;
}

// The same for NUL-terminated text.
inline uint32_t charLen(const Tables& t, const uint8_t* p) { return (t.lead[p[0]] && p[1] != 0) ? 2 : 1; }

// The ideographic space of the double-byte pages: 0x81 0x40 when 0x81 is a lead byte.
inline bool isWideSpace(const Tables& t, const uint8_t* p, uint32_t len) {
  return len == 2 && p[0] == 0x81 && p[1] == 0x40 && t.lead[0x81];
}

inline int16_t order(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace kostr

#endif
