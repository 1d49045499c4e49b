#include "trace/tracetext.h"

#include "platform/platform.h"

namespace tracetext {

namespace {

// Start of the line after the one that begins at from; 0 when that line has no end.
uint32_t nextLine(const char* text, uint32_t length, uint32_t from) {
  for (uint32_t i = from; i + 1 < length; ++i)
    if (text[i] == '\r' && text[i + 1] == '\n') return i + 2;
  return 0;
}

}  // namespace

Drop dropFor(const char* text, uint32_t length, uint32_t lineLength) {
  uint32_t lines = 0;
  for (uint32_t start = 0; (start = nextLine(text, length, start)) != 0;) {
    ++lines;
    if (lines % kDropBlock == 0 && start >= lineLength) return Drop{lines, start};
  }
  // Line 10, 20 ... does not exist: the control would answer -1 for it, and that must not
  // become a length to subtract. Everything goes.
  return Drop{kAllLines, length};
}

uint32_t fitLine(const char* line, uint32_t length) {
  if (length <= kLimit) return length;
  const uint8_t* lead = platform::charTables().lead;
  const uint32_t room = kLimit - 2;
  uint32_t kept = 0;
  while (kept < room) {
    uint32_t step = lead[static_cast<uint8_t>(line[kept])] && kept + 1 < length ? 2 : 1;
    if (kept + step > room) break;
    kept += step;
  }
  return kept;
}

}  // namespace tracetext
