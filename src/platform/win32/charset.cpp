// The ANSI code page and its character operations on Win32: the system's own calls. The
// tables for the byte-string loops are filled from the same calls once, after the library
// has set the C runtime's character-type locale to the ANSI code page.
#include <windows.h>

#include <cctype>

#include "platform/platform.h"

namespace platform {

uint32_t ansiCodePage() { return GetACP(); }

uint32_t oemCodePage() { return GetOEMCP(); }

// The code page cannot be changed here: this reports success only when cp already is the system's
// ANSI code page, so passing any other number returns false and changes nothing.
bool setAnsiCodePage(uint32_t cp) { return cp == GetACP(); }

bool setOemCodePage(uint32_t cp) { return cp == GetOEMCP(); }

// IsDBCSLeadByte tests the byte against the system's ANSI code page, so in a single-byte code page
// every byte answers false.
bool isLeadByte(uint8_t byte) { return IsDBCSLeadByte(byte) != FALSE; }

const char* charNext(const char* s) { return CharNextA(s); }

const char* charPrev(const char* start, const char* s) { return CharPrevA(start, s); }

// CharUpperA treats a pointer whose high word is zero as one character, not a string: the byte
// goes in as the pointer value and the converted byte comes back the same way, so no buffer is
// read or written.
uint8_t charUpper(uint8_t c) {
  return static_cast<uint8_t>(reinterpret_cast<UINT_PTR>(CharUpperA(reinterpret_cast<LPSTR>(static_cast<UINT_PTR>(c)))));
}

uint8_t charLower(uint8_t c) {
  return static_cast<uint8_t>(reinterpret_cast<UINT_PTR>(CharLowerA(reinterpret_cast<LPSTR>(static_cast<UINT_PTR>(c)))));
}

// A zero length is not passed on, so an empty buffer makes no system call.
void charUpperBuff(char* s, uint32_t len) {
  if (len) CharUpperBuffA(s, len);
}

void charLowerBuff(char* s, uint32_t len) {
  if (len) CharLowerBuffA(s, len);
}

// These three follow the C runtime's current character-type locale, not the code-page calls above;
// the byte is promoted to an int from 0 to 255, never negative.
bool charIsSpace(uint8_t c) { return std::isspace(c) != 0; }

bool charIsAlpha(uint8_t c) { return std::isalpha(c) != 0; }

bool charIsDigit(uint8_t c) { return std::isdigit(c) != 0; }

// lstrcmpA and lstrcmpiA return any negative or positive number, so the result is folded to -1, 0
// or 1.
static int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

int compareLocale(const char* a, const char* b) { return sign(lstrcmpA(a, b)); }

int compareLocaleCi(const char* a, const char* b) { return sign(lstrcmpiA(a, b)); }

void ansiToOem(const char* src, char* dst) { CharToOemA(src, dst); }

void oemToAnsi(const char* src, char* dst) { OemToCharA(src, dst); }

void ansiToOemBuff(const char* src, char* dst, uint32_t len) {
  if (len) CharToOemBuffA(src, dst, len);
}

void oemToAnsiBuff(const char* src, char* dst, uint32_t len) {
  if (len) OemToCharBuffA(src, dst, len);
}

// The standard conventions hold: srcLen -1 converts through the terminator, dstLen 0 asks only for
// the needed length, and 0 is returned on failure.
int32_t ansiToWide(const char* src, int32_t srcLen, uint16_t* dst, int32_t dstLen) {
  static_assert(sizeof(WCHAR) == sizeof(uint16_t), "WCHAR is 16 bits");
  return MultiByteToWideChar(CP_ACP, 0, src, srcLen, reinterpret_cast<LPWSTR>(dst), dstLen);
}

int32_t wideToAnsi(const uint16_t* src, int32_t srcLen, char* dst, int32_t dstLen) {
  return WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(src), srcLen, dst, dstLen, nullptr, nullptr);
}

// Each of the 256 byte values gets a row: a lead byte is not a character alone, so its upper and
// lower entries keep the byte itself, and any lead byte at all marks the code page as double-byte.
static CharTables buildTables() {
  CharTables t;
  t.codePage = GetACP();
  t.dbcs = false;
  for (int c = 0; c < 256; ++c) {
    uint8_t b = static_cast<uint8_t>(c);
    t.lead[c] = isLeadByte(b) ? 1 : 0;
    if (t.lead[c]) t.dbcs = true;
    t.upper[c] = t.lead[c] ? b : charUpper(b);
    t.lower[c] = t.lead[c] ? b : charLower(b);
    t.ctype[c] = static_cast<uint8_t>((charIsSpace(b) ? kCtypeSpace : 0) | (charIsAlpha(b) ? kCtypeAlpha : 0) |
                                      (charIsDigit(b) ? kCtypeDigit : 0));
  }
  return t;
}

const CharTables& charTables() {
  // Built once, on the first call, and never rebuilt: the character-type bits reflect the locale
  // in force at that call, so a later locale change does not reach them.
  static const CharTables tables = buildTables();
  return tables;
}

}  // namespace platform
