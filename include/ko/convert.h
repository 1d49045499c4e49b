// Numbers to decimal text and back, and reading a boolean from a setting's text. Text to
// number accepts blanks (also the double-byte space) and plus signs around the digits and
// checks the target's range: kMsgNumberTooLarge (2701) when the number is too large,
// kMsgInvalidNumberChar (2702) for a stray character.
//
// Threads: the routines keep no state and may run on any thread at once; failures go to the
// calling thread's error list.
#ifndef KO_CONVERT_H
#define KO_CONVERT_H

#include "ko/kodefs.h"

// Decimal digits and a terminator into buf (room for 12 bytes); returns the digit count
// (the minus sign included).
KO_API uint16_t convert(unsigned char* buf, uint32_t value);
KO_API uint16_t convert(unsigned char* buf, int32_t value);
// A field of width bytes, blank-filled and terminated at buf[width]: the digits stand
// right-aligned (at most 10 positions), or left with leftAlign. A value that does not fit
// fills the field but its last byte with "*" and returns 0; else the digit count.
KO_API uint16_t convert(unsigned char* buf, uint16_t width, uint32_t value, uint16_t leftAlign);

// Text to number; *out is set only on success. A text without digits gives 0.
KO_API KoStatus convert(const unsigned char* text, uint32_t* out);
KO_API KoStatus convert(const unsigned char* text, int32_t* out);
KO_API KoStatus convert(const unsigned char* text, uint16_t* out);
KO_API KoStatus convert(const unsigned char* text, int16_t* out);
KO_API KoStatus convert(const unsigned char* text, uint8_t* out);
KO_API KoStatus convert(const unsigned char* text, int8_t* out);
// The same over the first n bytes of bytes (a NUL among them ends the text).
KO_API KoStatus convert(const unsigned char* bytes, uint32_t n, uint16_t* out);
KO_API KoStatus convert(const unsigned char* bytes, uint32_t n, uint32_t* out);

// 1 when s starts with "1", "t"/"T" or "on" in any case; else 0 (also for null).
KO_API uint16_t isTrueStr(const unsigned char* s);

#endif
