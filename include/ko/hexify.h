// Bytes to hexadecimal text and back: digits "0123456789ABCDEF" on output, either case on
// input; a non-hex digit fails with kMsgInvalidHex (2708) and leaves the output untouched.
// Both directions may run in place (dst equal to src).
//
// Threads: the routines keep no state and may run on any thread at once; failures go to the
// calling thread's error list.
#ifndef KO_HEXIFY_H
#define KO_HEXIFY_H

#include "ko/kodefs.h"

// Hex digits of value, zero-padded to at least minDigits (at most 19), terminated; returns
// the digit count. buf holds 20 bytes. (Write a literal 0 value as 0u: a bare 0 could also
// mean a null source of the byte form.)
KO_API uint16_t hexify(unsigned char* buf, uint32_t value, uint16_t minDigits);
// Two digits per source byte, high nibble first, no terminator; returns 2n.
KO_API uint32_t hexify(unsigned char* dst, const unsigned char* src, uint32_t n);
KO_API uint32_t hexifyHuge(unsigned char* dst, const unsigned char* src, uint32_t n);
// One byte per pair of digits; an odd last digit makes the high nibble of a last byte.
KO_API KoStatus dehexify(unsigned char* dst, const unsigned char* src, uint32_t n);
KO_API KoStatus dehexifyHuge(unsigned char* dst, const unsigned char* src, uint32_t n);
// As dehexify, but a decoded byte equal to escape is written twice; *outLen gets the bytes
// written. dst holds 2 * ((n + 1) / 2) bytes.
KO_API KoStatus dehexify(unsigned char* dst, const unsigned char* src, uint32_t n, unsigned char escape,
                         uint32_t* outLen);
// 1 when all n bytes are hex digits (n 0 gives 1).
KO_API uint16_t isHexString(const unsigned char* s, uint32_t n);

#endif
