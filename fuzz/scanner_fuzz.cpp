// KoScanner over arbitrary bytes under every configuration: code page 1252 or 932, search
// types, groups, brackets, comments, decimal numbers, quote slots (0, letters, lead bytes)
// and the three character sets. Every token must be a view inside the text at its offset,
// every token but the end must move the scanner on, the end must come and stay, reading
// must allocate nothing, and a token read again after unGetToken must be the same. Items
// of getDelimitedToken and parseList must lie inside the text too.
//
// Input: 8 configuration bytes, then the character sets (lengths in byte 7), then the text.
//   0: bit 0 code page 932, bit 1 comments, bit 2 decimal numbers off, bits 3-4 grouping,
//      bit 5 bracket pair, bit 6 take the search type from the text's bytes
//   1-3: quote slots   4-5: bracket pair   6: delimiter
//   7: bits 0-1 stop characters, bits 2-3 extra first, bits 4-5 extra middle (0-3 bytes each)
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ko/koarray.h"
#include "ko/kodbcs.h"
#include "ko/koscanne.h"
#include "ko/testhooks.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkView(const KoScanner& sc, const KoToken& t) {
  check(t.getOffset() <= sc.getLength() && t.getLength() <= sc.getLength() - t.getOffset());
  if (sc.getText()) check(t.getData() == sc.getText() + t.getOffset());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint8_t flags = data[0];
  if (koSetAnsiCodePage(flags & 1 ? 932 : 1252) != KoStatusOk) std::abort();
  size_t at = 8;
  uint32_t setLen[3] = {static_cast<uint32_t>(data[7] & 3), static_cast<uint32_t>((data[7] >> 2) & 3),
                        static_cast<uint32_t>((data[7] >> 4) & 3)};
  const uint8_t* sets[3];
  for (int i = 0; i < 3; ++i) {
    if (size - at < setLen[i]) setLen[i] = static_cast<uint32_t>(size - at);
    sets[i] = data + at;
    at += setLen[i];
  }
  // An exact-size copy, so that any read past the end is caught.
  std::vector<uint8_t> text(data + at, data + size);
  const uint32_t length = static_cast<uint32_t>(text.size());

  KoScanner sc(text.data(), length);
  sc.setComments(flags & 2);
  sc.setGrouping((flags >> 3) & 3);
  sc.setQuoteChars(data[1], data[2], data[3]);
  if (flags & 0x20) sc.setBrackets(data[4], data[5]);
  if (sc.stopChars().concat(sets[0], setLen[0]) || sc.extraFirstChars().concat(sets[1], setLen[1]) ||
      sc.extraMiddleChars().concat(sets[2], setLen[2]))
    std::abort();
  if (flags & 4) sc.setDecimalNumbers(false);

  koTestFailMemory(1, true);
  KoToken t, again;
  bool ended = false;
  for (uint32_t n = 0; n <= length + 1; ++n) {
    const uint32_t before = sc.getPosition();
    SearchType search = (flags & 0x40) && before < length ? static_cast<SearchType>(text[before] % 3) : searchDefault;
    const int32_t type = sc.getToken(t, search);
    check(type == t.getType());
    checkView(sc, t);
    check(t.getOffset() >= before);
    if (type == ttEnd) {
      check(t.getLength() == 0 && t.getOffset() == length && sc.atEnd());
      ended = true;
      break;
    }
    check(t.getLength() > 0 && sc.getPosition() > before);
    check(t.getOffset() + t.getLength() <= sc.getPosition());
    if (n % 3 == 0) {
      const uint32_t after = sc.getPosition();
      sc.unGetToken(t);
      check(sc.getToken(again, search) == type && again.getOffset() == t.getOffset() &&
            again.getLength() == t.getLength() && sc.getPosition() == after);
    }
  }
  check(ended);
  check(sc.getToken(t) == ttEnd);

  // Delimited items up to the end, taking the delimiter after each.
  sc.setPosition(0);
  ended = false;
  for (uint32_t n = 0; n <= length + 1; ++n) {
    const uint32_t before = sc.getPosition();
    sc.getDelimitedToken(t, data[6]);
    checkView(sc, t);
    if (t.getType() == ttEnd) {
      ended = true;
      break;
    }
    // A delimiter first: an empty item, and the delimiter is what comes next.
    if (t.getType() == ttNone) check(t.getLength() == 0 && sc.getPosition() < length && text[sc.getPosition()] == data[6]);
    if (sc.getPosition() < length) sc.setPosition(sc.getPosition() + 1);
    check(sc.getPosition() > before);
  }
  check(ended);
  const bool allocated = koTestMemoryFaultFired();
  koTestFailMemory(0);
  check(!allocated);

  KoArray list;
  sc.setPosition(0);
  if (sc.parseList(&list, data[6])) std::abort();
  check(list.getCount() >= 1 && list.getCount() <= length + 1);
  for (uint32_t i = 0; i < list.getCount(); ++i) {
    const KoSubString* item = static_cast<const KoSubString*>(list.getAt(i));
    if (item->getLength()) check(item->getData() >= text.data() && item->getData() + item->getLength() <= text.data() + length);
  }
  return 0;
}
