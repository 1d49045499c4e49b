// Character classes of the ANSI code page as the conversions and string classes use them.
// Temporary: ASCII classes and no lead bytes until the platform's code-page services land.
#ifndef KO_STRINGS_CHARS_H
#define KO_STRINGS_CHARS_H

#include <cstdint>

namespace kochars {

inline bool isLead(unsigned char) { return false; }
inline bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isCntrl(unsigned char c) { return c < 0x20 || c == 0x7F; }
inline unsigned char toUpper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
inline unsigned char toLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
inline void upperBuffer(unsigned char* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) p[i] = toUpper(p[i]);
}

// The double-byte ideographic space: 0x81 0x40 where 0x81 is a lead byte.
inline bool isDbcsSpace(const unsigned char* p) { return p[0] == 0x81 && p[1] == 0x40 && isLead(0x81); }

}  // namespace kochars

#endif
