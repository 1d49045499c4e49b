// Wide strings of 16-bit characters beside the byte strings: conversion to and from the
// ANSI code page, length, duplicate and copy.
//
// Threads: the routines keep no state and may run on any thread at once.
#ifndef KO_HXWCHAR_H
#define KO_HXWCHAR_H

#include "ko/kodefs.h"

// ANSI to wide and back with the ANSI code page (MultiByteToWideChar semantics: a source
// length of -1 converts through the terminator). 0 on success, 1 on failure (an empty
// source, or an output buffer too small).
KO_API uint16_t hxAnsiToUnicode(uint16_t* wide, int32_t wideLen, const unsigned char* ansi, int32_t ansiLen);
KO_API uint16_t hxUnicodeToAnsi(unsigned char* ansi, int32_t ansiLen, const uint16_t* wide, int32_t wideLen);
// 16-bit characters before the terminator.
KO_API uint32_t hxUnicodeLen(const uint16_t* wide);
// A zeroed copy from the allocator (terminator included); null when memory runs out.
KO_API uint16_t* hxUnicodeDup(const uint16_t* wide);
// Copies the characters of src without the terminator; 0 when dst is null, else 1.
KO_API uint16_t hxUnicodeCopy(uint16_t* dst, const uint16_t* src);

#endif
