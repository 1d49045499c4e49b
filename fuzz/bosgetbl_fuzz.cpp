// bosgetbl over arbitrary text, on code page 1252 or 932, with both position widths and any
// capacity up to the 256-byte line buffer of its contract. The text and the line lie in heap
// blocks of exactly their size, so the sanitizers catch a byte read past the text or written
// past the line. Each line is held against a plain model of the rules with no capacity: a
// line that fits must be the model's line, one that does not must be the longest prefix of
// it that fits, cut between characters, with the position left alone.
//
// Input: flags byte (bit 0: code page 932, bit 1: 32-bit position), capacity byte (0-255,
// 255 meaning 256), then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ko/bos.h"
#include "ko/kodbcs.h"
#include "platform/platform.h"

namespace {

[[noreturn]] void fail() { std::abort(); }

bool ends(uint8_t c) { return c == 0 || c == 0x1A; }

struct ModelLine {
  bool atEnd;
  std::string line;
  std::vector<uint32_t> cuts;  // lengths of the line at character boundaries
  uint32_t next;
};

ModelLine model(const platform::CharTables& t, const uint8_t* text, uint32_t pos) {
  ModelLine m{ends(text[pos]), "", {0}, pos};
  if (m.atEnd) return m;
  uint8_t quote = 0;
  bool comment = false;
  uint32_t p = pos;
  for (;;) {
    uint8_t c = text[p];
    if (ends(c)) break;
    if (!quote && c == '\n') {
      ++p;
      break;
    }
    if (!quote && c == '\r' && text[p + 1] == '\n') {
      p += 2;
      break;
    }
    uint32_t w = (t.lead[c] && !ends(text[p + 1])) ? 2 : 1;
    if (!comment) {
      m.line.append(reinterpret_cast<const char*>(text + p), w);
      m.cuts.push_back(uint32_t(m.line.size()));
      if (w == 1 && (c == '"' || c == '\'')) quote = !quote ? c : (quote == c ? 0 : quote);
      if (m.line == ";") comment = true;
    }
    p += w;
  }
  m.next = p;
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 70000) return 0;
  if (koSetAnsiCodePage(data[0] & 1 ? 932 : 1252) != KoStatusOk) fail();
  bool wide = (data[0] & 2) != 0;
  uint32_t capacity = data[1] == 255 ? 256 : data[1];
  const platform::CharTables& t = platform::charTables();
  std::vector<uint8_t> text(data + 2, data + size);
  text.push_back(0);
  std::vector<char> line(capacity ? capacity : 1);
  char* out = capacity ? line.data() : nullptr;

  uint32_t pos = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    ModelLine m = model(t, text.data(), pos);
    int32_t length;
    uint32_t next;
    if (wide) {
      next = pos;
      bosgetbl(reinterpret_cast<const char*>(text.data()), &next, out, capacity, &length);
    } else {
      uint16_t p16 = uint16_t(pos);
      int16_t l16;
      bosgetbl(reinterpret_cast<const char*>(text.data()), &p16, out, uint16_t(capacity), &l16);
      length = l16;
      next = p16;
    }
    if (m.atEnd) {
      if (length != -1 || next != pos) fail();
      return 0;
    }
    bool fits = capacity && m.line.size() <= capacity - 1 && (wide || m.next <= 0xFFFF);
    if (fits) {
      if (length != int32_t(m.line.size()) || next != m.next) fail();
      if (std::memcmp(out, m.line.data(), m.line.size()) != 0 || out[m.line.size()] != 0) fail();
      if (next <= pos) fail();
      pos = next;
      continue;
    }
    if (length != -2 || next != pos) fail();
    if (capacity) {
      uint32_t longest = 0;
      for (uint32_t cut : m.cuts)
        if (cut <= capacity - 1) longest = cut;
      size_t got = std::strlen(out);
      if (capacity && m.line.size() <= capacity - 1) longest = uint32_t(m.line.size());  // cut by the position
      if (got != longest || std::memcmp(out, m.line.data(), got) != 0) fail();
    }
    return 0;
  }
  return 0;
}
