// KoValueParser over arbitrary text. The first byte picks the separator, the code page
// and whether the parser has a name; the rest is the attribute string. Every lookup runs,
// the list is written back and read again, and an attribute made from the input is added
// and read back. Checked on every input:
//   - writing the attributes and reading the result gives the same keys and values;
//   - error records hold offsets and keys only, never a value (values carry passwords);
//   - nothing leaks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ko/kodbcs.h"
#include "ko/koerror.h"
#include "ko/kostr.h"
#include "ko/kovaluep.h"
#include "ko/corehooks.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string str(const KoSubString* s) {
  return s ? std::string(reinterpret_cast<const char*>(s->getData()), s->getLength()) : std::string();
}

Pairs contents(KoValueParser& p) {
  Pairs out;
  for (uint32_t i = 0; i < p.getAttributeCount() && i < 0xFFFF; ++i) {
    KoSubString* key = p.getAttributeKey(static_cast<uint16_t>(i));
    out.emplace_back(str(key), str(p.getAttributeValue(key)));
  }
  return out;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "valueparser_fuzz: %s\n", what);
    std::abort();
  }
}

// Writes p's attributes and reads them back into a fresh parser: the same list.
void roundTrip(KoValueParser& p, unsigned char separator) {
  KoString text;
  check(p.buildString(&text) == KoStatusOk, "buildString failed");
  KoSubString view(text.getData(), text.getLength());
  KoValueParser again(&view, separator);
  check(again.initialize() == KoStatusOk, "a written list does not read back");
  check(contents(again) == contents(p), "a written list reads back different");
}

// Consumes text at pos when it is there.
bool eat(const std::string& r, size_t& pos, const std::string& text) {
  if (r.compare(pos, text.size(), text) != 0) return false;
  pos += text.size();
  return true;
}

// A key in quotes that names one of keys, the case aside.
bool eatKey(const std::string& r, size_t& pos, const std::vector<std::string>& keys) {
  if (!eat(r, pos, "'")) return false;
  size_t end = r.find('\'', pos);
  if (end == std::string::npos) return false;
  std::string key = r.substr(pos, end - pos);
  pos = end + 1;
  for (const std::string& k : keys)
    if (strEqualCi(k.data(), static_cast<uint32_t>(k.size()), key.data(), static_cast<uint32_t>(key.size())))
      return true;
  return false;
}

// Every record is a parse error at an offset, perhaps followed by the text about a
// repeated key or two spellings, and those name keys: nothing else, so no value.
void checkRecords(KoErrorList& list, const std::vector<std::string>& keys, const char* name) {
  for (const std::string& k : keys)
    if (k.find('\0') != std::string::npos || k.find('\'') != std::string::npos) return;  // not quotable
  for (KoError* e = list.getFirstNode(); e; e = list.getNextNode()) {
    std::string r = e->getErrorText();
    size_t pos = 0;
    bool ok = eat(r, pos, name ? "Error parsing " + std::string(name) + " at offset "
                               : std::string("Error parsing connect string at offset "));
    size_t digits = pos;
    while (pos < r.size() && r[pos] >= '0' && r[pos] <= '9') ++pos;
    ok = ok && pos > digits && eat(r, pos, name ? "." : ". ");
    if (ok && pos < r.size()) {
      size_t at = pos;
      if (eat(r, pos, " Attribute ") && eatKey(r, pos, keys))
        ok = eat(r, pos, " specified more than once.");
      else
        ok = eat(r, at, " Attribute specified twice using keywords ") && eatKey(r, at, keys) &&
             eat(r, at, " and ") && eatKey(r, at, keys) && eat(r, at, ".") && (pos = at, true);
    }
    check(ok && pos == r.size(), "an error record holds more than offsets and keys");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const unsigned char mode = data[0];
  const unsigned char separators[] = {';', ',', '|', ';'};
  const unsigned char separator = separators[mode & 3];
  check(koSetAnsiCodePage(mode & 4 ? 932 : 1252) == KoStatusOk, "code page");
  const char* name = mode & 8 ? "the fuzzed string" : nullptr;

  int32_t live = koTestLiveAllocations();
  {
    KoErrorList list(nullptr, 1);
    check(KoErrorKeeper::setErrorList(&list) == KoStatusOk, "no error list");
    KoSubString text(data + 1, static_cast<uint32_t>(size - 1));
    KoValueParser p(&text, separator, name);
    (void)p.initialize();  // any input: a syntax error keeps the attributes read before it
    std::vector<std::string> keys = {"NoSuchKey", "Fuzz Value", "Fuzz Alias"};
    for (const auto& kv : contents(p)) keys.push_back(kv.first);
    check(p.resetUnused() == KoStatusOk, "the marks cannot be made");

    // Every lookup, each key also with the next one as its alias.
    uint32_t n = p.getAttributeCount();
    for (uint32_t i = 0; i < n && i < 0xFFFF; ++i) {
      KoSubString* key = p.getAttributeKey(static_cast<uint16_t>(i));
      check(p.isAttributeValue(key) == 1, "a key of the list is not found");
      check(p.getAttributeValue(key) != nullptr, "a key of the list has no value");
      // The terminated forms, for keys without a NUL (a lead byte may take one as its
      // trail byte inside a word).
      std::string k = str(key);
      std::string next = i + 1 < n ? str(p.getAttributeKey(static_cast<uint16_t>(i + 1))) : std::string("NoSuchKey");
      KoSubString* value = nullptr;
      if (std::strlen(k.c_str()) == k.size()) {
        check(p.getAttributeValue(k.c_str()) != nullptr, "a key of the list is not found by its text");
        (void)p.getAttributeValue(k.c_str(), next.c_str(), value);  // both present is an error
      }
    }
    check(p.getUnusedCount() == 0, "every attribute was asked for");
    check(p.getUnusedAttribute() == nullptr, "an unused attribute after all were asked for");
    check(p.resetUnused() == KoStatusOk, "the marks cannot be made again");
    uint32_t unused = 0;
    while (p.getUnusedAttribute()) ++unused;
    check(unused == n && p.getUnusedCount() == n, "after a reset every attribute is unused");

    roundTrip(p, separator);

    // An attribute made from the input: key from the first bytes (refused when it would
    // not read back), value from the rest.
    size_t cut = size > 2 ? 1 + data[1] % (size - 1) : 1;
    std::string key(reinterpret_cast<const char*>(data + 1), cut - 1);
    std::string value(reinterpret_cast<const char*>(data + cut), size - cut);
    key = key.c_str();  // the API takes terminated strings
    value = value.c_str();
    if (p.addAttribute(key.c_str(), value.c_str()) == KoStatusOk) {
      check(p.isAttributeValue(key.c_str()) == 1, "an added attribute is not found");
      roundTrip(p, separator);
    }
    if (p.addAttribute("Fuzz Value", value.c_str(), "Fuzz Alias") == KoStatusOk) roundTrip(p, separator);
    p.removeAttribute(key.c_str());
    roundTrip(p, separator);

    checkRecords(list, keys, name);
    KoErrorKeeper::giveUpErrorList();
  }
  check(live == koTestLiveAllocations(), "leak");
  return 0;
}
