// How the trace window bounds its text: at most 32767 bytes, the oldest lines dropped in
// blocks of ten when a new line would pass the bound. The rule works on the text's bytes
// alone, so both targets test it, with or without a window (those tests call it).
#ifndef KO_TRACE_TRACETEXT_H
#define KO_TRACE_TRACETEXT_H

#include "ko/kodefs.h"

namespace tracetext {

constexpr uint32_t kLimit = 32767;
constexpr uint32_t kDropBlock = 10;
// Lines of a drop that takes the whole text, whatever its number of lines.
constexpr uint32_t kAllLines = 0xFFFFFFFFu;

// Lines end with a carriage return and a line feed, as in the window's edit control.
struct Drop {
  uint32_t lines;  // from the start of the text; kAllLines for all of it
  uint32_t bytes;
};

// True when a line of lineLength bytes does not fit beside length bytes of text.
inline bool mustDrop(uint32_t length, uint32_t lineLength) {
  return static_cast<uint64_t>(length) + lineLength > kLimit;
}

// The oldest lines to drop before a line of lineLength bytes is appended: the first 10,
// 20, 30 ... lines, until they hold at least lineLength bytes. A text that runs out of
// lines first goes whole.
Drop dropFor(const char* text, uint32_t length, uint32_t lineLength);

// Bytes of a line that the window shows: all of a line within the bound; of a longer one
// the first bytes that leave room for the line end, cut between characters (a double-byte
// character of the ANSI code page stays whole).
uint32_t fitLine(const char* line, uint32_t length);

}  // namespace tracetext

#endif
