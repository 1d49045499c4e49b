// Logical lines out of a text held in memory: quoted values may span lines, a line that
// begins with ";" is a comment. The line never passes its buffer, a two-byte character is
// taken whole (and never past the text's end), and the position never wraps.
#include <cstring>

#include "ko/bos.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kEndOfText = -1;
constexpr int32_t kTooLong = -2;

bool endsText(uint8_t c) { return c == 0 || c == 0x1A; }

// One line from text[pos]: its length, or kEndOfText / kTooLong; *next is the position
// after it (only for a line that was taken).
int32_t takeLine(const uint8_t* text, uint32_t pos, char* line, uint32_t capacity, uint32_t* next) {
  if (endsText(text[pos])) return kEndOfText;
  if (capacity == 0) return kTooLong;  // not even an empty line's terminator fits
  const platform::CharTables& t = platform::charTables();
  uint32_t n = 0;
  uint8_t quote = 0;  // the character that closes the open run; 0 outside quotes
  bool comment = false;
  for (;;) {
    uint8_t c = text[pos];
    if (endsText(c)) break;
    if (!quote && c == '\n') {
      ++pos;
      break;
    }
    if (!quote && c == '\r' && text[pos + 1] == '\n') {  // the CR goes with its LF, uncounted
      pos += 2;
      break;
    }
    uint32_t width = (t.lead[c] && !endsText(text[pos + 1])) ? 2 : 1;
    if (comment) {  // the rest of a comment line is skipped, two-byte characters included
      pos += width;
      continue;
    }
    if (n + width > capacity - 1) {
      line[n] = '\0';
      return kTooLong;
    }
    std::memcpy(line + n, text + pos, width);
    n += width;
    pos += width;
    if (width == 1) {
      if (c == '"' || c == '\'') {
        // Inside a run only its own quote matters: "don't" holds an apostrophe, not a run.
        if (!quote)
          quote = c;
        else if (quote == c)
          quote = 0;
      } else if (c == ';' && n == 1) {
        comment = true;
      }
    }
  }
  line[n] = '\0';
  *next = pos;
  return static_cast<int32_t>(n);
}

}  // namespace

void bosgetbl(const char* text, uint32_t* position, char* line, uint32_t capacity, int32_t* length) {
  uint32_t next;
  int32_t n = takeLine(reinterpret_cast<const uint8_t*>(text), *position, line, capacity, &next);
  *length = n;
  if (n >= 0) *position = next;
}

void bosgetbl(const char* text, uint16_t* position, char* line, uint16_t capacity, int16_t* length) {
  // The length is a signed 16-bit count: longer lines than 32767 bytes read as too long.
  uint32_t limit = capacity > 32768 ? 32768 : capacity;
  uint32_t next;
  int32_t n = takeLine(reinterpret_cast<const uint8_t*>(text), *position, line, limit, &next);
  if (n >= 0 && next > 0xFFFF) n = kTooLong;  // the position cannot hold where the line ends
  *length = static_cast<int16_t>(n);
  if (n >= 0) *position = static_cast<uint16_t>(next);
}
