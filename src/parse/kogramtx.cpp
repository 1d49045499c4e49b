// Readable grammar and keyword texts to the byte images the keyword list and grammar take.
#include "ko/kogramtx.h"

#include <cstring>

#include "ko/koerror.h"
#include "ko/ram.h"

namespace {


bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One line of the text: [begin, end) without its line break.
struct Line {
  const char* begin;
  const char* end;
};

const char* lineEnd(const char* p) {
  while (*p && *p != '\n') ++p;
  return p;
}

bool skipped(const Line& l) {
  if (l.begin < l.end && *l.begin == '#') return true;
  for (const char* p = l.begin; p < l.end; ++p)
    if (!blank(*p)) return false;
  return true;
}

// Reads a decimal number in [low, high] at *p, moving past it; false when there is none.
bool readNumber(const char** p, const char* end, uint32_t low, uint32_t high, uint16_t* out) {
  uint32_t n = 0;
  const char* q = *p;
  if (q >= end || *q < '0' || *q > '9') return false;
  for (; q < end && *q >= '0' && *q <= '9'; ++q) {
    n = n * 10 + static_cast<uint32_t>(*q - '0');
    if (n > high) return false;
  }
  if (n < low) return false;
  *p = q;
  *out = static_cast<uint16_t>(n);
  return true;
}

// Writes into a buffer of a size counted beforehand; with no buffer only counts.
class ImageWriter {
 public:
  explicit ImageWriter(unsigned char* out) : out_(out) {}
  void bytes(const char* from, const char* to) {
    for (; from < to; ++from) byte(static_cast<unsigned char>(*from));
  }
  void byte(unsigned char b) {
    if (out_) out_[size_] = b;
    ++size_;
  }
  void entryEnd(uint16_t number) {
    byte(0);
    byte(static_cast<unsigned char>(number & 0xFF));
    byte(static_cast<unsigned char>(number >> 8));
  }
  uint32_t size() const { return size_; }

 private:
  unsigned char* out_;
  uint32_t size_ = 0;
};

KoStatus reportAt(const char* text, const char* at, const char* what) {
  errAddError(kMsgParseErrorNamed) << static_cast<uint32_t>(at - text) << what;
  return KoStatusFailed;
}

// The trimmed text of a line, blanks inside runs of blanks kept as they are.
void trim(const char** b, const char** e) {
  while (*b < *e && blank(**b)) ++*b;
  while (*e > *b && blank((*e)[-1])) --*e;
}

// Grammar text to image; with a null buffer only checks and counts. Returns the offset of
// the first bad line through *bad (null when the text is good).
void writeGrammar(const char* text, ImageWriter& w, const char** bad) {
  *bad = nullptr;
  bool open = false;
  uint16_t number = 0;
  for (const char* p = text;;) {
    Line l{p, lineEnd(p)};
    if (!skipped(l)) {
      const char* b = l.begin;
      const char* e = l.end;
      if (blank(*b)) {
        if (!open) return void(*bad = l.begin);  // carries on nothing
        trim(&b, &e);
        w.byte(' ');
        w.bytes(b, e);
      } else {
        if (open) w.entryEnd(number);
        if (!readNumber(&b, e, 1000, 32767, &number) || b >= e || !blank(*b)) return void(*bad = l.begin);
        trim(&b, &e);
        w.bytes(b, e);
        open = true;
      }
    }
    if (!*l.end) break;
    p = l.end + 1;
  }
  if (open) w.entryEnd(number);
  w.byte(0);
}

void writeKeywords(const char* text, ImageWriter& w, const char** bad) {
  *bad = nullptr;
  for (const char* p = text;;) {
    Line l{p, lineEnd(p)};
    if (!skipped(l)) {
      const char* b = l.begin;
      const char* e = l.end;
      trim(&b, &e);
      const char* word = b;
      while (b < e && !blank(*b)) ++b;
      const char* wordEnd = b;
      while (b < e && blank(*b)) ++b;
      uint16_t number = 0;
      if (b == wordEnd || !readNumber(&b, e, 42, 999, &number) || b != e) return void(*bad = l.begin);
      w.bytes(word, wordEnd);
      w.entryEnd(number);
    }
    if (!*l.end) break;
    p = l.end + 1;
  }
  w.byte(0);
}

KoStatus build(const char* text, unsigned char** image, uint32_t* size, const char* what,
               void (*write)(const char*, ImageWriter&, const char**)) {
  if (image) *image = nullptr;
  if (size) *size = 0;
  if (!text || !image || !size) return KoStatusFailed;
  ImageWriter counter(nullptr);
  const char* bad = nullptr;
  write(text, counter, &bad);
  if (bad) return reportAt(text, bad, what);
  unsigned char* out = static_cast<unsigned char*>(ramAlloc(counter.size()));
  if (!out) return KoStatusFailed;
  ImageWriter writer(out);
  write(text, writer, &bad);
  *image = out;
  *size = writer.size();
  return KoStatusOk;
}

}  // namespace

KoStatus koGrammarImageFromText(const char* text, unsigned char** image, uint32_t* size) {
  return build(text, image, size, "grammar text", writeGrammar);
}

KoStatus koKeywordImageFromText(const char* text, unsigned char** image, uint32_t* size) {
  return build(text, image, size, "keyword text", writeKeywords);
}

KoStatus koInitParserFromText(KoParser* parser, const char* grammarText, const char* keywordText) {
  if (!parser) return KoStatusFailed;
  unsigned char* grammar = nullptr;
  unsigned char* keywords = nullptr;
  uint32_t grammarSize = 0, keywordSize = 0;
  KoStatus st = koGrammarImageFromText(grammarText, &grammar, &grammarSize);
  if (!st) st = koKeywordImageFromText(keywordText, &keywords, &keywordSize);
  if (!st) st = parser->init(grammar, grammarSize, keywords, keywordSize);
  else (void)parser->init(static_cast<const void*>(nullptr), nullptr);  // not OK, as a failed init leaves it
  ramFree(grammar);
  ramFree(keywords);
  return st;
}
