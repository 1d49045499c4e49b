// KoKeywordList and KoLexer on arbitrary input. The first part of the input is offered as a
// keyword image of that many bytes (refused when malformed, never read past); the lexer then
// reads the rest with it (or with a fixed SQL list), on code page 1252 or 932, with or
// without quote characters and character sets. At places chosen by the input it steps back,
// takes a literal's contents, saves its place, reads on and restores: the tokens after a
// restore must be those that followed the place, as often as it is restored.
//
// Input: flags byte (bit 0 code page 932, bit 1 case-blind keywords, bit 2 no quote
// characters, bit 3 character sets), image length byte, the image, 4 place bytes, the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ko/kodbcs.h"
#include "ko/kolexer.h"
#include "support/savedplace.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Token {
  int16_t type;
  std::string text;
  bool operator==(const Token& o) const { return type == o.type && text == o.text; }
};

Token next(KoLexer& lx) {
  int16_t type = -1;
  const char* text = nullptr;
  KoStatus st = lx.nextToken(&type, &text);
  check(text != nullptr && type == lx.getTokenType());
  // A keyword may have the number 0, so only a failure says something about the type.
  if (st != KoStatusOk) check(type == lxNone);
  return {type, text};
}

const char kSqlImage[] = "SELECT\0\xE8\x03" "FROM\0\xE9\x03" "WHERE\0\xEA\x03" "AND\0\xEB\x03" "LIKE\0\xEC\x03";

void setUp(KoLexer& lx, uint8_t flags) {
  if (flags & 4) lx.setQuoteChars(0, 0, 0);
  if (flags & 8) check(lx.setCharSets("@", "-", "$") == KoStatusOk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint8_t flags = data[0];
  if (koSetAnsiCodePage(flags & 1 ? 932 : 1252) != KoStatusOk) std::abort();
  size_t imageLen = data[1];
  if (imageLen > size - 6) imageLen = size - 6;
  // An exact-size copy of the image, so that a read past it is caught.
  std::vector<uint8_t> image(data + 2, data + 2 + imageLen);
  KoKeywordList offered(image.data(), static_cast<uint32_t>(image.size()));
  int16_t number;
  if (!offered.isOK()) check(offered.getKeywords() == nullptr && offered.lookup("SELECT", &number) == KoStatusFailed);
  KoKeywordList fixed(kSqlImage);
  // The offered list reads the text only when its numbers stay clear of the fixed types, as
  // keyword numbers must: a keyword numbered 1 would look like the end here.
  bool usable = offered.isOK() && offered.getKeywords();
  for (const uint8_t* k = offered.getKeywords(); usable && *k; k += std::strlen(reinterpret_cast<const char*>(k)) + 3) {
    const size_t n = std::strlen(reinterpret_cast<const char*>(k));
    const int16_t value = static_cast<int16_t>(k[n + 1] | (k[n + 2] << 8));
    usable = value < 0 || value > lxLiteralContents;
  }
  KoKeywordList& keywords = usable ? offered : fixed;
  (void)keywords.setExact(flags & 2 ? 0 : 1);  // a flag: cannot fail
  const uint8_t* places = data + 2 + imageLen;
  std::string text(reinterpret_cast<const char*>(places + 4), size - 6 - imageLen);
  if (text.size() > 400) text.resize(400);
  text = text.c_str();  // the lexer reads up to the first NUL

  std::vector<Token> stream;
  {
    KoLexer lx(text.c_str(), &keywords);
    setUp(lx, flags);
    for (size_t guard = 0; guard < 4 * text.size() + 8; ++guard) {
      stream.push_back(next(lx));
      if (stream.back().type == lxEnd) break;
    }
    check(stream.back().type == lxEnd);
  }

  for (int p = 0; p < 4; ++p) {
    const size_t k = places[p] % stream.size();
    KoLexer lx(text.c_str(), &keywords);
    setUp(lx, flags);
    for (size_t i = 0; i < k; ++i) check(next(lx) == stream[i]);
    size_t from = k;
    if ((places[p] & 0x80) && k > 0) {
      check(lx.stepBack() == KoStatusOk);
      from = k - 1;
    } else if ((places[p] & 0x40) && lx.inLiteral()) {
      const char* contents = nullptr;
      check(lx.takeLiteralContents(&contents) == KoStatusOk && lx.getTokenType() == lxLiteralContents);
      while (stream[from].type != lxLiteralQuote) ++from;
    }
    const Token atSave{lx.getTokenType(), lx.getTokenText()};
    SavedPlace s;
    check(lx.savePosition(&s.token, &s.sub, &s.literal, &s.literalToken) == KoStatusOk);
    check((s.literal != nullptr) == lx.inLiteral());
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < 3 && from + i < stream.size(); ++i) check(next(lx) == stream[from + i]);
      check(lx.restorePosition(s.token, s.sub, s.literal, &s.literalToken) == KoStatusOk);
      if (!(places[p] & 0x80) || k == 0) check(atSave == Token{lx.getTokenType(), lx.getTokenText()});
    }
    for (size_t i = from; i < stream.size(); ++i) check(next(lx) == stream[i]);
    check(next(lx).type == lxEnd);
  }
  return 0;
}
