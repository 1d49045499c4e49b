// The one interface between kocore and the operating system. Everything outside
// src/platform reaches the system through these services; one backend per target
// (posix/, win32/) implements them.
#ifndef KO_PLATFORM_H
#define KO_PLATFORM_H

#include <cstddef>
#include <cstdint>

#include "ko/kodefs.h"

namespace platform {

// --- Memory regions (the global heap): fixed in place for their whole life. ---
// A failed request returns null and leaves an existing region untouched.
void* regionAlloc(size_t bytes);
void* regionResize(void* region, size_t bytes);
void regionFree(void* region);
// Largest block the system could hand out now, in bytes (capped at 0xFFFFFFFF).
uint32_t largestFreeRegion();

// --- Recursive locks, built in storage that the caller owns. ---
void lockInit(void* storage);
void lockEnter(void* storage);
void lockLeave(void* storage);
void lockDestroy(void* storage);

// --- Threads and processes. ---
uint32_t currentThreadId();
uint32_t currentProcessId();
uint32_t atomicSwap32(volatile uint32_t* word, uint32_t value);
// Makes sure the calling thread's exit reaches the library entry as a thread detach.
// Win32 gets that from the loader; the POSIX backend arms a thread-exit hook.
void watchThreadExit();

// --- The message catalogue. ---
// Copies message id into buffer (cut to size - 1 bytes, always terminated) and returns its
// length; an id without a message gives an empty buffer and 0. module is the library's
// instance handle.
uint32_t loadMessage(void* module, uint32_t id, char* buffer, uint32_t size);

// --- The ANSI code page and its character operations. ---
// Win32 answers with the system's calls. The POSIX backend keeps tables of its own for
// code page 1252 (the default) or the one chosen with setAnsiCodePage or the environment
// variable KO_ANSI_CODEPAGE at load (932, 936, 949, 950 and the single-byte 125x pages);
// lead bytes, case and character classes come from that code page, wide conversions go
// through iconv. OEM conversion there is the identity unless an OEM code page was chosen
// (setOemCodePage, KO_OEM_CODEPAGE). Exported for the tests, which check both backends
// against the same expectations.
KO_API uint32_t ansiCodePage();
KO_API uint32_t oemCodePage();
// Win32: true only when cp is already the process's code page (the system decides).
// POSIX: switches every later call; false, and nothing changes, for an unknown page.
KO_API bool setAnsiCodePage(uint32_t cp);
// cp 0 makes OEM conversion the identity again (POSIX); Win32 as setAnsiCodePage.
KO_API bool setOemCodePage(uint32_t cp);

// IsDBCSLeadByte: the byte starts a two-byte character.
KO_API bool isLeadByte(uint8_t byte);
// CharNextA: the next character (a lead byte takes the following byte unless that is the
// terminator); at the terminator, s itself.
KO_API const char* charNext(const char* s);
// CharPrevA: the start of the character before s, walking forward from start (which is
// returned when s is at or before start, or when a terminator is met first).
KO_API const char* charPrev(const char* start, const char* s);
// CharUpperA / CharLowerA of one character given as a byte.
KO_API uint8_t charUpper(uint8_t c);
KO_API uint8_t charLower(uint8_t c);
// CharUpperBuffA / CharLowerBuffA over len bytes in place; two-byte characters are cased
// as the code page's wide form says (full-width letters and the like), never split.
KO_API void charUpperBuff(char* s, uint32_t len);
KO_API void charLowerBuff(char* s, uint32_t len);
// The standard character-type table of the ANSI code page (the C runtime's isspace,
// isalpha, isdigit once the library has set its locale to the ANSI code page).
KO_API bool charIsSpace(uint8_t c);
KO_API bool charIsAlpha(uint8_t c);
KO_API bool charIsDigit(uint8_t c);

// lstrcmpA / lstrcmpiA: the user locale's order, as -1, 0 or 1.
KO_API int compareLocale(const char* a, const char* b);
KO_API int compareLocaleCi(const char* a, const char* b);

// CharToOemA / OemToCharA over a NUL-terminated string (dst may be src; dst must hold
// strlen(src) + 1 bytes), and the counted forms (CharToOemBuffA / OemToCharBuffA).
KO_API void ansiToOem(const char* src, char* dst);
KO_API void oemToAnsi(const char* src, char* dst);
KO_API void ansiToOemBuff(const char* src, char* dst, uint32_t len);
KO_API void oemToAnsiBuff(const char* src, char* dst, uint32_t len);

// MultiByteToWideChar / WideCharToMultiByte with the ANSI code page and no flags.
// srcLen -1 converts through the terminator (and counts it); dstLen 0 asks for the size.
// Returns the units written (or needed), 0 on failure (srcLen 0, buffer too small).
// Bytes the code page cannot map become its default character rather than a failure.
KO_API int32_t ansiToWide(const char* src, int32_t srcLen, uint16_t* dst, int32_t dstLen);
KO_API int32_t wideToAnsi(const uint16_t* src, int32_t srcLen, char* dst, int32_t dstLen);

// The same answers as tables, for the byte-string loops: one load per byte instead of a
// call. A table stays valid for the life of the process (switching the code page on POSIX
// publishes another table); the entries for lead bytes hold the byte unchanged.
enum : uint8_t { kCtypeSpace = 1, kCtypeAlpha = 2, kCtypeDigit = 4 };
struct CharTables {
  uint32_t codePage;
  bool dbcs;           // the page has lead bytes at all
  uint8_t lead[256];   // 1 for a lead byte
  uint8_t upper[256];  // charUpper
  uint8_t lower[256];  // charLower
  uint8_t ctype[256];  // kCtype* bits
};
KO_API const CharTables& charTables();

// --- Library start. ---
// Sets the character-type locale that the byte-string routines rely on.
void setAnsiCtypeLocale();

}  // namespace platform

#endif
