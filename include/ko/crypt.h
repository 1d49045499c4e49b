// Scrambling of buffers in place: method 1 inverts every byte, method 2 every byte except
// CR and LF (line structure survives), method 3 is an 8-bit Tiny Encryption Algorithm over
// byte pairs keyed by a 16-byte table that a host may replace. Other methods do nothing.
//
// Threads: may run on any thread; the key table is one process-wide setting (kept
// atomically): replace it before threads scramble with it. A buffer belongs to its caller.
#ifndef KO_CRYPT_H
#define KO_CRYPT_H

#include "ko/kodefs.h"

constexpr uint32_t kCryptKeyTableSize = 16;

// key (NUL-terminated, may be null): up to its first 14 bytes and a terminator replace the
// start of the key table for this call.
KO_API void encrypt(unsigned char* buf, uint32_t n, uint16_t method, const unsigned char* key);
KO_API void decrypt(unsigned char* buf, uint32_t n, uint16_t method, const unsigned char* key);

// Sets the process's key table of method 3 (16 bytes); null restores the library's default.
// A host sets its own table once at start-up, before it scrambles anything.
KO_API void setCryptKeyTable(const unsigned char* table);
// Copies the table in use into table (16 bytes).
KO_API void getCryptKeyTable(unsigned char* table);

#endif
