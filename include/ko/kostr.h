// Byte-string routines: comparison, copying and quoting, searching, character classes,
// SQL LIKE matching, trimming, and the fast byte loops with upper-case names. Text is in
// the ANSI code page (ko/kodbcs.h); the routines step by character, so a lead byte and its
// trail byte are one unit that is never split, never taken for a quote or a wildcard.
// Bytes compare as unsigned. Counted forms need no terminator.
//
// Threads: the routines keep no state and may run on any thread at once over text that no
// thread changes meanwhile.
#ifndef KO_KOSTR_H
#define KO_KOSTR_H

#include "ko/kodefs.h"

// --- Comparison: -1, 0 or 1. ---
// Binary over min(alen, blen) bytes; at an equal prefix the shorter is smaller.
KO_API int16_t strCompare(const char* a, uint32_t alen, const char* b, uint32_t blen);
// Case-blind: one-byte characters compare upper-cased, two-byte characters exactly.
KO_API int16_t strCompareCi(const char* a, const char* b);
KO_API int16_t strCompareCi(const char* a, uint32_t alen, const char* b, uint32_t blen);
// 1 when equal case-blind (the counted form: only for equal lengths), else 0.
KO_API uint16_t strEqualCi(const char* a, const char* b);
KO_API uint16_t strEqualCi(const char* a, uint32_t alen, const char* b, uint32_t blen);
// The user locale's order (case-sensitive, then case-blind). The counted forms copy each
// side to a terminated buffer: on the stack below 513 bytes, else from the allocator; when
// that copy cannot be made the memory error is raised and the binary order is returned.
KO_API int16_t strCompareIntl(const char* a, const char* b);
KO_API int16_t strCompareIntl(const char* a, uint32_t alen, const char* b, uint32_t blen);
KO_API int16_t strCompareCiIntl(const char* a, const char* b);
KO_API int16_t strCompareCiIntl(const char* a, uint32_t alen, const char* b, uint32_t blen);
// Binary, with trailing blanks (0x20) of the longer string not counting.
KO_API int16_t strComparePad(const char* a, const char* b);
// Binary over at most n bytes, stopping at a terminator.
KO_API int16_t strCompareWithMaxLength(const char* a, const char* b, uint32_t n);
// Orders two IEEE 754 doubles given as their 8 little-endian bytes; -0 is below +0.
KO_API int16_t floatCompare(const void* a, const void* b);

// --- Copying and quoting. ---
// Bounded copy: dst[n-1] becomes NUL, at most n-1 bytes of src are copied (n >= 1).
KO_API void strCopy(char* dst, uint32_t n, const char* src);
// Copies exactly n bytes and writes NUL at dst[n]; returns &dst[n].
KO_API char* strCopy(char* dst, const char* src, uint32_t n);
// quote, src with each quote byte doubled, quote, NUL; returns the terminator. A lead byte
// cut off by n is dropped. dst needs room for 2 * n + 3 bytes.
KO_API char* strCopyQuoted(char* dst, const char* src, uint32_t n, char quote);
KO_API char* strCopyQuoted(char* dst, const char* src, char quote);
// strCopyQuoted at dst's terminator.
KO_API char* strCatQuoted(char* dst, const char* src, char quote);
// src[0] is the quote and src[n-1] the closing quote; the bytes between are copied with
// doubled quotes collapsed, then NUL; returns the terminator. n < 2 copies nothing.
KO_API char* strCopyUnquoted(char* dst, const char* src, uint32_t n);
KO_API char* strCopyUnquoted(char* dst, const char* src);
// Unquotes buf in place when it is one well-formed quoted string; returns the new length
// (len unchanged when it is not). The NUL-terminated form also writes the terminator.
KO_API uint32_t strRemoveQuotes(char* buf, uint32_t len, char quote);
KO_API uint32_t strRemoveQuotes(char* buf, char quote);

// --- Searching. ---
// First (last) character of s that is the byte c; trail bytes never match.
KO_API const char* strFind(const char* s, char c);
KO_API const char* strFindReverse(const char* s, char c);
// First c outside quoted runs: q1, q2 or q3 opens a run that the same byte closes.
KO_API const char* strFind(const char* s, char c, char q1, char q2, char q3);
// First occurrence of p in s at a character start; null when plen is 0 or above slen.
KO_API const char* strFind(const char* s, uint32_t slen, const char* p, uint32_t plen);
KO_API const char* strFind(const char* s, const char* p);
// Case-blind search through upper-cased copies; null also when a copy cannot be made
// (the memory error is raised).
KO_API const char* strFindCi(const char* s, uint32_t slen, const char* p, uint32_t plen);
KO_API const char* strFindCi(const char* s, uint32_t slen, const char* p);
KO_API const char* strFindCi(const char* s, const char* p);

// Character classes for strContains / strDoesNotContain.
enum : uint16_t { kStrLowerCase = 0x1, kStrUpperCase = 0x2, kStrDigits = 0x4 };
// 1 when every character of s (a two-byte one by its lead byte) is in set (NUL-terminated,
// may be null) or in a class of flags; len 0 gives 1.
KO_API uint16_t strContains(const char* s, uint32_t len, const char* set, uint16_t flags);
// 1 when no character of s is in set or in a class of flags; len 0 gives 1.
KO_API uint16_t strDoesNotContain(const char* s, uint32_t len, const char* set, uint16_t flags);
// 1 for a letter of the code page or any lead byte.
KO_API uint16_t koIsAlpha(const char* c);

// --- SQL LIKE. ---
// any matches a run of characters, one exactly one, escape makes the next pattern byte
// literal; a role byte of 0 plays no role. Unless noTrim, trailing blanks of either side
// do not count. Returns 1 on a match.
KO_API unsigned int strLike(const char* s, uint32_t slen, const char* pattern, uint32_t plen, char any, char one,
                            char escape, uint16_t caseSensitive, uint16_t noTrim);
KO_API unsigned int strLike(const char* s, const char* pattern, char any, char one, char escape,
                            uint16_t caseSensitive, uint16_t noTrim);

// --- Trimming. ---
// Length up to the last character that is not blank (isspace or the double-byte space).
KO_API uint32_t strRightTrim(const char* s, uint32_t len);
KO_API void strRightTrim(char* s);
// The same with only the space byte 0x20 as blank.
KO_API uint32_t strRightTrimBlanks(const char* s, uint32_t len);
KO_API void strRightTrimBlanks(char* s);

// --- Fast byte loops (no character awareness). ---
KO_API uint32_t BUTSTLEN(const char* s);
KO_API void BUTSTCPY(char* dst, const char* src);
KO_API void BUTSTCAT(char* dst, const char* src);
KO_API int16_t BUTSTCMP(const char* a, const char* b);
KO_API int16_t BUTMMCMP(const void* a, const void* b, uint32_t n);
// Copies from the last byte down (safe when dst overlaps the end of src).
KO_API void BUTMMCPD(void* dst, const void* src, uint32_t n);
KO_API void BUTMMSWP(void* a, void* b, uint32_t n);
KO_API void BUTU8FIL(void* dst, uint8_t byte, uint32_t n);

#endif
