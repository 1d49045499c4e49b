// The query-text tokenizer and the growing write buffer beside it. buttoken reads one
// token at a time in one of seven dialects; the token buffer's first byte gets the kind and
// the text follows from its second byte, terminated.
//
// Threads: buttoken keeps no state between calls and may run on any thread; a write buffer
// and the buffers given to a call belong to one thread at a time.
#ifndef KO_BUTTOKEN_H
#define KO_BUTTOKEN_H

#include "ko/kodefs.h"

// Kinds, in the token buffer's first byte. Names have the dialect as their kind (a name
// that starts with a lead byte is kind 0; dialect 1 words are kind 1); everything below
// KoTokNumber is upper-cased unless KoTokKeepCase is given.
enum KoTokenKind : uint8_t {
  KoTokName = 0,
  KoTokChar = 7,       // any other single character
  KoTokNumber = 8,     // digits
  KoTokDecimal = 9,    // digits with a decimal point
  KoTokString = 10,    // quoted string with its quotes, doubled quotes collapsed
  KoTokOperator = 11,  // || <> <= >= != !< !> ** *= =*
  KoTokEscape = 12,    // {...}
  KoTokOuterJoin = 13,  // (+)
  KoTokParameter = 14,  // ? or ?name
  KoTokEnd = 15,        // end of the text: empty text, the cursor stays on the terminator
};

// Mode word: the dialect (0 to 6) in bits 0-11 and these flags.
enum : uint16_t {
  KoTokDialectMask = 0x0FFF,
  KoTokKeepCase = 0x2000,  // leave letters as they are
  KoTokToHeap = 0x4000,    // an overlong token moves to a heap buffer (see buttokenHeapText)
  KoTokCut = 0x8000,       // an overlong token is cut silently
};

// Reads the token at *cursor into token (maxLen bytes: kind, text, terminator) and moves
// *cursor behind it. A token longer than maxLen - 2 bytes fails with kMsgTokenTooBig (2700)
// unless a flag says otherwise; an unterminated quoted string or escape clause fails with
// kMsgUnmatchedQuote (2703). On
// failure the cursor stays put. Dialects 4 and 6 ignore maxLen: their token buffer must
// hold the kind byte, the rest of the text and a terminator.
KO_API KoStatus buttoken(unsigned char* token, const unsigned char** cursor, uint16_t mode, uint32_t maxLen);
inline KoStatus buttoken(unsigned char* token, unsigned char** cursor, uint16_t mode, uint32_t maxLen) {
  return buttoken(token, const_cast<const unsigned char**>(cursor), mode, maxLen);
}

// With KoTokToHeap, an overlong token leaves the buffer's text empty and the address of a
// heap buffer (from ramAlloc, freed by the caller with ramFree) behind it; given the mode
// of the read, this returns that text, or null when the token is in the buffer itself.
KO_API unsigned char* buttokenHeapText(const unsigned char* token, uint16_t mode);

// Makes room for needed more bytes behind *cursor in a write buffer of *size bytes at
// *start (allocating it when *start is null): the buffer grows by needed rounded down to
// 512 plus 512. Buffers stay below 65,536 bytes (kMsgStringTooLarge, 2716, otherwise).
KO_API KoStatus butxpand(unsigned char** start, unsigned char** cursor, uint16_t* size, uint32_t needed);

#endif
