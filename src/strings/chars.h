// Character classes and case of the ANSI code page, read from the platform's tables, for
// the byte loops of the conversions, the tokenizer and the string classes.
#ifndef KO_STRINGS_CHARS_H
#define KO_STRINGS_CHARS_H

#include <cstdint>

#include "platform/platform.h"

namespace kochars {

inline const platform::CharTables& tables() { return platform::charTables(); }

inline bool isLead(unsigned char c) { return tables().lead[c] != 0; }
inline bool isSpace(unsigned char c) { return (tables().ctype[c] & platform::kCtypeSpace) != 0; }
inline bool isAlpha(unsigned char c) { return (tables().ctype[c] & platform::kCtypeAlpha) != 0; }
// Digit values are taken as c - '0', so only the ten ASCII digits count, whatever else
// the code page's table might call a digit.
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool isCntrl(unsigned char c) { return c < 0x20 || c == 0x7F; }
inline unsigned char toUpper(unsigned char c) { return tables().upper[c]; }
inline unsigned char toLower(unsigned char c) { return tables().lower[c]; }
inline void upperBuffer(unsigned char* p, uint32_t n) { platform::charUpperBuff(reinterpret_cast<char*>(p), n); }

// The double-byte ideographic space: 0x81 0x40 where 0x81 is a lead byte. p[1] must exist.
inline bool isDbcsSpace(const unsigned char* p) { return p[0] == 0x81 && p[1] == 0x40 && isLead(0x81); }

}  // namespace kochars

#endif
