// The ANSI code page and its character operations on POSIX. Linux has no process code
// page in the Windows sense, so the backend keeps one of its own: 1252 unless the host
// chose another (setAnsiCodePage, or KO_ANSI_CODEPAGE read at load). The tables of a page
// (lead bytes, case, character classes, the wide form of every character) are derived once
// from iconv and the Unicode case and class data of the C.UTF-8 locale object, and never
// freed, so a loop that took a table may keep it while another thread switches pages.
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace platform {

std::atomic<const CharTables*> gCharTables{nullptr};

namespace {

struct PageInfo {
  uint32_t cp;
  const char* iconvName;
  bool ansi;  // may serve as the ANSI code page (else only as an OEM page)
  uint8_t lead1Lo, lead1Hi, lead2Lo, lead2Hi;  // lead-byte ranges (0 = none)
};

const PageInfo kPages[] = {
    {1252, "CP1252", true, 0, 0, 0, 0},
    {1250, "CP1250", true, 0, 0, 0, 0},
    {1251, "CP1251", true, 0, 0, 0, 0},
    {1253, "CP1253", true, 0, 0, 0, 0},
    {1254, "CP1254", true, 0, 0, 0, 0},
    {1255, "CP1255", true, 0, 0, 0, 0},
    {1256, "CP1256", true, 0, 0, 0, 0},
    {1257, "CP1257", true, 0, 0, 0, 0},
    {1258, "CP1258", true, 0, 0, 0, 0},
    {874, "WINDOWS-874", true, 0, 0, 0, 0},
    {932, "CP932", true, 0x81, 0x9F, 0xE0, 0xFC},
    {936, "CP936", true, 0x81, 0xFE, 0, 0},
    {949, "CP949", true, 0x81, 0xFE, 0, 0},
    {950, "CP950", true, 0x81, 0xFE, 0, 0},
    {437, "CP437", false, 0, 0, 0, 0},
    {850, "CP850", false, 0, 0, 0, 0},
    {852, "CP852", false, 0, 0, 0, 0},
    {866, "CP866", false, 0, 0, 0, 0},
};
constexpr size_t kPageCount = sizeof(kPages) / sizeof(kPages[0]);

int pageIndex(uint32_t cp) {
  for (size_t i = 0; i < kPageCount; ++i)
    if (kPages[i].cp == cp) return static_cast<int>(i);
  return -1;
}

bool isLeadIn(const PageInfo& page, uint8_t b) {
  return (page.lead1Lo && b >= page.lead1Lo && b <= page.lead1Hi) ||
         (page.lead2Lo && b >= page.lead2Lo && b <= page.lead2Hi);
}

struct CasePair {
  uint16_t from, to;  // lead << 8 | trail
};

struct PageTables : CharTables {
  const PageInfo* info;
  uint16_t toWide[256];             // one-byte characters; the byte itself when unmapped
  std::vector<uint16_t> dbToWide;   // lead << 8 | trail -> UTF-16 unit (0: none); DBCS only
  std::vector<CasePair> dbUpper;    // sorted by from
  std::vector<CasePair> dbLower;
};

// Case and class answers for Unicode characters, from a locale object that the host's own
// locale never sees.
locale_t unicodeLocale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

uint32_t wideUpper(uint32_t w) {
  locale_t loc = unicodeLocale();
  if (loc) return static_cast<uint32_t>(towupper_l(static_cast<wint_t>(w), loc));
  return (w >= 'a' && w <= 'z') ? w - 32 : w;
}

uint32_t wideLower(uint32_t w) {
  locale_t loc = unicodeLocale();
  if (loc) return static_cast<uint32_t>(towlower_l(static_cast<wint_t>(w), loc));
  return (w >= 'A' && w <= 'Z') ? w + 32 : w;
}

bool wideIsAlpha(uint32_t w) {
  locale_t loc = unicodeLocale();
  if (loc) return iswalpha_l(static_cast<wint_t>(w), loc) != 0;
  return (w | 32) >= 'a' && (w | 32) <= 'z';
}

bool wideIsUpper(uint32_t w) {
  locale_t loc = unicodeLocale();
  if (loc) return iswupper_l(static_cast<wint_t>(w), loc) != 0;
  return w >= 'A' && w <= 'Z';
}

// One conversion through iconv; false when the input is not one whole character of the
// page (or the output does not fit).
bool convertOnce(iconv_t h, const void* in, size_t inLen, void* out, size_t* outLen) {
  char* ip = static_cast<char*>(const_cast<void*>(in));
  char* op = static_cast<char*>(out);
  size_t outLeft = *outLen;
  iconv(h, nullptr, nullptr, nullptr, nullptr);
  if (iconv(h, &ip, &inLen, &op, &outLeft) == static_cast<size_t>(-1) || inLen != 0) return false;
  if (iconv(h, nullptr, nullptr, &op, &outLeft) == static_cast<size_t>(-1)) return false;
  *outLen = *outLen - outLeft;
  return true;
}

// The character of the page (one or two bytes) as one UTF-16 unit, 0 when it has none.
uint16_t byteToWide(iconv_t toWide, const uint8_t* bytes, size_t n) {
  uint16_t out[4];
  size_t outLen = sizeof(out);
  if (!convertOnce(toWide, bytes, n, out, &outLen) || outLen != 2) return 0;
  return out[0];
}

// The page's bytes for one UTF-16 unit; 0 bytes when it cannot be written.
size_t wideToBytes(iconv_t fromWide, uint16_t w, uint8_t* out) {
  size_t outLen = 4;
  if (!convertOnce(fromWide, &w, 2, out, &outLen)) return 0;
  return outLen;
}

// Whether the ASCII half of the tables is the C locale's, which lets the byte loops fold
// case a word at a time.
bool asciiIsPlain(const CharTables& t) {
  for (int c = 0; c < 0x80; ++c) {
    uint8_t up = (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : static_cast<uint8_t>(c);
    uint8_t low = (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : static_cast<uint8_t>(c);
    if (t.lead[c] || t.upper[c] != up || t.lower[c] != low) return false;
  }
  return true;
}

void fillPage(PageTables* t, const PageInfo& page, iconv_t toWide, iconv_t fromWide) {
  t->info = &page;
  t->codePage = page.cp;
  bool dbcs = page.lead1Lo != 0;
  t->dbcs = dbcs;
  for (int c = 0; c < 256; ++c) {
    uint8_t b = static_cast<uint8_t>(c);
    bool lead = isLeadIn(page, b);
    t->lead[c] = lead ? 1 : 0;
    t->upper[c] = b;
    t->lower[c] = b;
    t->ctype[c] = 0;
    t->toWide[c] = 0;
    if (lead) continue;
    if (b < 0x80) {
      // The ASCII half keeps the C rules on every page (the C1 separators 0x1C-0x1F are
      // not blanks there, whatever Unicode says).
      t->toWide[c] = b;
      if (b >= 'a' && b <= 'z') t->upper[c] = static_cast<uint8_t>(b - 32);
      if (b >= 'A' && b <= 'Z') t->lower[c] = static_cast<uint8_t>(b + 32);
      if ((b >= 9 && b <= 13) || b == ' ') t->ctype[c] |= kCtypeSpace;
      if ((b | 32) >= 'a' && (b | 32) <= 'z') t->ctype[c] |= kCtypeAlpha;
      if (b >= '0' && b <= '9') t->ctype[c] |= kCtypeDigit;
      continue;
    }
    uint16_t w = byteToWide(toWide, &b, 1);
    if (w == 0) {
      t->toWide[c] = b;  // an unassigned byte stands for the control character of its value
      continue;
    }
    t->toWide[c] = w;
    if (wideIsAlpha(w)) t->ctype[c] |= kCtypeAlpha;
    if (w == 0xA0 || (w >= 0x2000 && w <= 0x200A) || w == 0x3000) t->ctype[c] |= kCtypeSpace;
    uint8_t back[4];
    uint32_t up = wideUpper(w), low = wideLower(w);
    if (up != w && up <= 0xFFFF && wideToBytes(fromWide, static_cast<uint16_t>(up), back) == 1) t->upper[c] = back[0];
    if (low != w && low <= 0xFFFF && wideToBytes(fromWide, static_cast<uint16_t>(low), back) == 1) t->lower[c] = back[0];
  }
  t->plainAscii = asciiIsPlain(*t);
  if (!dbcs) return;
  t->dbToWide.assign(65536, 0);
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    if (!isLeadIn(page, static_cast<uint8_t>(lead))) continue;
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      uint8_t pair[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
      uint16_t w = byteToWide(toWide, pair, 2);
      if (w == 0) continue;
      uint16_t code = static_cast<uint16_t>(lead << 8 | trail);
      t->dbToWide[code] = w;
      uint8_t back[4];
      uint32_t up = wideUpper(w), low = wideLower(w);
      if (up != w && up <= 0xFFFF && wideToBytes(fromWide, static_cast<uint16_t>(up), back) == 2)
        t->dbUpper.push_back({code, static_cast<uint16_t>(back[0] << 8 | back[1])});
      if (low != w && low <= 0xFFFF && wideToBytes(fromWide, static_cast<uint16_t>(low), back) == 2)
        t->dbLower.push_back({code, static_cast<uint16_t>(back[0] << 8 | back[1])});
    }
  }
}

std::mutex gBuildLock;
std::atomic<PageTables*> gBuilt[kPageCount];
std::atomic<uint32_t> gOem{0};

// The tables of a page, built on first use; null when iconv does not know the page.
const PageTables* pageTables(int index) {
  PageTables* t = gBuilt[index].load(std::memory_order_acquire);
  if (t) return t;
  std::lock_guard<std::mutex> hold(gBuildLock);
  t = gBuilt[index].load(std::memory_order_relaxed);
  if (t) return t;
  const PageInfo& page = kPages[index];
  iconv_t toWide = iconv_open("UTF-16LE", page.iconvName);
  if (toWide == reinterpret_cast<iconv_t>(-1)) return nullptr;
  iconv_t fromWide = iconv_open(page.iconvName, "UTF-16LE");
  if (fromWide == reinterpret_cast<iconv_t>(-1)) {
    iconv_close(toWide);
    return nullptr;
  }
  t = new PageTables();
  fillPage(t, page, toWide, fromWide);
  iconv_close(toWide);
  iconv_close(fromWide);
  gBuilt[index].store(t, std::memory_order_release);
  return t;
}

const PageTables& ansiTables() { return static_cast<const PageTables&>(charTables()); }

const CasePair* findPair(const std::vector<CasePair>& pairs, uint16_t code) {
  auto it = std::lower_bound(pairs.begin(), pairs.end(), code,
                             [](const CasePair& p, uint16_t c) { return p.from < c; });
  return (it != pairs.end() && it->from == code) ? &*it : nullptr;
}

void caseBuff(char* s, uint32_t len, bool upper) {
  const PageTables& t = ansiTables();
  const uint8_t* map = upper ? t.upper : t.lower;
  const std::vector<CasePair>& pairs = upper ? t.dbUpper : t.dbLower;
  uint8_t* p = reinterpret_cast<uint8_t*>(s);
  for (uint32_t i = 0; i < len; ++i) {
    if (!t.lead[p[i]]) {
      p[i] = map[p[i]];
    } else if (i + 1 < len) {
      if (const CasePair* pair = findPair(pairs, static_cast<uint16_t>(p[i] << 8 | p[i + 1]))) {
        p[i] = static_cast<uint8_t>(pair->to >> 8);
        p[i + 1] = static_cast<uint8_t>(pair->to);
      }
      ++i;
    }
  }
}

}  // namespace

uint32_t ansiCodePage() { return ansiTables().codePage; }

uint32_t oemCodePage() {
  uint32_t oem = gOem.load(std::memory_order_relaxed);
  return oem ? oem : ansiCodePage();
}

bool setAnsiCodePage(uint32_t cp) {
  int index = pageIndex(cp);
  if (index < 0 || !kPages[index].ansi) return false;
  const PageTables* t = pageTables(index);
  if (!t) return false;
  gCharTables.store(t, std::memory_order_release);
  return true;
}

bool setOemCodePage(uint32_t cp) {
  if (cp != 0) {
    int index = pageIndex(cp);
    if (index < 0 || !pageTables(index)) return false;
  }
  gOem.store(cp, std::memory_order_relaxed);
  return true;
}

// Nothing published yet (a call before the library's load hook): 1252.
const CharTables& loadCharTables() {
  const PageTables* fallback = pageTables(pageIndex(1252));
  if (!fallback) std::abort();  // no CP1252 in iconv: the C library is unusable for us
  const CharTables* expected = nullptr;
  gCharTables.compare_exchange_strong(expected, fallback, std::memory_order_acq_rel);
  return *gCharTables.load(std::memory_order_acquire);
}

bool isLeadByte(uint8_t byte) { return ansiTables().lead[byte] != 0; }

const char* charNext(const char* s) {
  if (*s == 0) return s;
  if (isLeadByte(static_cast<uint8_t>(*s)) && s[1] != 0) return s + 2;
  return s + 1;
}

const char* charPrev(const char* start, const char* s) {
  while (*start && start < s) {
    const char* next = charNext(start);
    if (next >= s) break;
    start = next;
  }
  return start;
}

uint8_t charUpper(uint8_t c) { return ansiTables().upper[c]; }

uint8_t charLower(uint8_t c) { return ansiTables().lower[c]; }

void charUpperBuff(char* s, uint32_t len) { caseBuff(s, len, true); }

void charLowerBuff(char* s, uint32_t len) { caseBuff(s, len, false); }

bool charIsSpace(uint8_t c) { return (ansiTables().ctype[c] & kCtypeSpace) != 0; }

bool charIsAlpha(uint8_t c) { return (ansiTables().ctype[c] & kCtypeAlpha) != 0; }

bool charIsDigit(uint8_t c) { return (ansiTables().ctype[c] & kCtypeDigit) != 0; }

// --- The locale order. ---
// A word sort in the manner of the Windows user locale: symbols before digits before
// letters; letters by their base letter first (accents and case do not count there), then
// by accents, then lower case before upper case; hyphens and apostrophes count only when
// everything else is equal. Strings equal in every respect are ordered by their bytes, so
// only identical strings (or, case-blind, strings that differ only in case) give 0.
namespace {

enum WeightClass : uint32_t { kSymbol = 1, kDigit = 2, kLetter = 3, kOther = 4 };

// Base letters of U+00C0..U+017F ('*' = not a letter, lower case letters given as such).
const char kLatin1Base[] = "AAAAAA\x01" "CEEEEIIIIDNOOOOO*OUUUUY\x02" "\x03" "aaaaaa\x01" "ceeeeiiiidnooooo*ouuuuy\x02" "y";
const char kLatinExtABase[] =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi\x04\x04JjKkkLlLlLlLlLlNnNnNnnNnOoOoOo\x05\x05RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";

struct Weight {
  uint32_t primary[2];  // [1] non-zero for the two-letter forms (AE, OE, SS, IJ, TH)
  uint32_t accent;      // 0 for the plain letter
  uint32_t caseBits;    // 1 for an upper-case letter, 2 for a full-width form
  bool wordSep;         // hyphen or apostrophe: counts only at the very end
  bool ignore;          // control characters
};

uint32_t letterKey(char base) { return static_cast<uint32_t>(base & ~32) - 'A' + 1; }

Weight weigh(uint32_t w) {
  Weight k = {{0, 0}, 0, 0, false, false};
  if (w >= 0xFF01 && w <= 0xFF5E) {  // full-width forms sort with their ASCII twins
    w -= 0xFEE0;
    k.caseBits |= 2;
  }
  if (w < 0x20 || (w >= 0x7F && w < 0xA0)) {
    k.ignore = true;
    return k;
  }
  if (w == '-' || w == '\'') {
    k.wordSep = true;
    return k;
  }
  if (w >= '0' && w <= '9') {
    k.primary[0] = kDigit << 24 | (w - '0');
    return k;
  }
  char base = 0;
  if ((w | 32) >= 'a' && (w | 32) <= 'z') {
    base = static_cast<char>(w);
  } else if (w >= 0xC0 && w <= 0xFF) {
    base = kLatin1Base[w - 0xC0];
  } else if (w >= 0x100 && w <= 0x17F) {
    base = kLatinExtABase[w - 0x100];
  } else if (w == 0x192) {
    base = 'f';
  } else if (w == 0x178) {
    base = 'Y';
  }
  if (base == '*') base = 0;
  if (base) {
    static const char* const kPairs[] = {nullptr, "AE", "TH", "SS", "IJ", "OE"};
    if (base >= 1 && base <= 5) {
      k.primary[0] = kLetter << 24 | letterKey(kPairs[static_cast<int>(base)][0]);
      k.primary[1] = kLetter << 24 | letterKey(kPairs[static_cast<int>(base)][1]);
    } else {
      k.primary[0] = kLetter << 24 | letterKey(base);
    }
    bool plain = (w | 32) >= 'a' && (w | 32) <= 'z';
    k.accent = plain ? 0 : wideLower(w);
    if (wideIsUpper(w)) k.caseBits |= 1;
    return k;
  }
  if (wideIsAlpha(w)) {
    uint32_t low = wideLower(w);
    k.primary[0] = kOther << 24 | (low & 0xFFFFFF);
    if (low != w) k.caseBits |= 1;
    return k;
  }
  k.primary[0] = kSymbol << 24 | w;
  return k;
}

// The wide characters of a string of the ANSI page, one at a time.
class WideWalk {
 public:
  WideWalk(const PageTables& t, const char* s) : t_(t), p_(reinterpret_cast<const uint8_t*>(s)) {}
  bool next(uint32_t* w) {
    if (*p_ == 0) return false;
    if (t_.lead[*p_] && p_[1] != 0) {
      uint16_t wide = t_.dbToWide.empty() ? 0 : t_.dbToWide[static_cast<uint16_t>(p_[0] << 8 | p_[1])];
      *w = wide ? wide : 0xE000u + static_cast<uint32_t>(p_[0] << 8 | p_[1]);  // unmapped pairs: private use
      p_ += 2;
      return true;
    }
    *w = t_.lead[*p_] ? 0xE000u + *p_ : t_.toWide[*p_];
    ++p_;
    return true;
  }

 private:
  const PageTables& t_;
  const uint8_t* p_;
};

int cmp32(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// One level of the comparison: the sequences of non-zero keys that level sees.
template <typename Key>
int compareLevel(const PageTables& t, const char* a, const char* b, Key key) {
  WideWalk wa(t, a), wb(t, b);
  uint32_t ka[2] = {0, 0}, kb[2] = {0, 0};
  int na = 0, nb = 0, ia = 0, ib = 0;
  for (;;) {
    // Refill each side with its next keys, skipping characters the level ignores.
    while (ia == na) {
      uint32_t w;
      if (!wa.next(&w)) break;
      na = key(weigh(w), ka);
      ia = 0;
    }
    while (ib == nb) {
      uint32_t w;
      if (!wb.next(&w)) break;
      nb = key(weigh(w), kb);
      ib = 0;
    }
    bool endA = ia == na, endB = ib == nb;
    if (endA || endB) return endA && endB ? 0 : endA ? -1 : 1;
    if (int c = cmp32(ka[ia], kb[ib])) return c;
    ++ia;
    ++ib;
  }
}

int compareWords(const char* a, const char* b, bool caseBlind) {
  const PageTables& t = ansiTables();
  auto primary = [](const Weight& k, uint32_t* out) {
    if (k.ignore || k.wordSep) return 0;
    out[0] = k.primary[0];
    out[1] = k.primary[1];
    return k.primary[1] ? 2 : 1;
  };
  auto accents = [](const Weight& k, uint32_t* out) {
    if (k.ignore || k.wordSep) return 0;
    out[0] = k.accent + 1;
    return 1;
  };
  auto cases = [](const Weight& k, uint32_t* out) {
    if (k.ignore || k.wordSep) return 0;
    out[0] = k.caseBits + 1;
    return 1;
  };
  auto widths = [](const Weight& k, uint32_t* out) {
    if (k.ignore || k.wordSep) return 0;
    out[0] = (k.caseBits & 2) + 1;
    return 1;
  };
  auto separators = [](const Weight& k, uint32_t* out) {
    if (k.ignore) return 0;
    out[0] = k.wordSep ? 2 : 1;
    return 1;
  };
  if (int c = compareLevel(t, a, b, primary)) return c;
  if (int c = compareLevel(t, a, b, accents)) return c;
  if (int c = compareLevel(t, a, b, caseBlind ? widths : cases)) return c;
  if (int c = compareLevel(t, a, b, separators)) return c;
  const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
  for (;; ++pa, ++pb) {
    uint8_t ca = caseBlind ? t.upper[*pa] : *pa, cb = caseBlind ? t.upper[*pb] : *pb;
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

}  // namespace

int compareLocale(const char* a, const char* b) { return compareWords(a, b, false); }

int compareLocaleCi(const char* a, const char* b) { return compareWords(a, b, true); }

// --- Wide conversions and the OEM page. ---
namespace {

class Iconv {
 public:
  Iconv(const char* to, const char* from) : h_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(h_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return h_ != reinterpret_cast<iconv_t>(-1); }
  // Converts what it can; returns (size_t)-1 with errno as iconv sets it.
  size_t run(const char** in, size_t* inLeft, char** out, size_t* outLeft) {
    return iconv(h_, const_cast<char**>(in), inLeft, out, outLeft);
  }

 private:
  iconv_t h_;
};

// Feeds converted output either into the caller's buffer or, when only the size is asked
// for, through a scratch buffer; fails when the caller's buffer is too small.
template <typename Unit>
class Sink {
 public:
  Sink(Unit* dst, int32_t dstLen) : dst_(dst), cap_(dstLen), count_(0) {}
  char* begin(size_t* room) {
    if (cap_ == 0) {
      *room = sizeof(scratch_);
      return reinterpret_cast<char*>(scratch_);
    }
    *room = static_cast<size_t>(cap_ - count_) * sizeof(Unit);
    return reinterpret_cast<char*>(dst_ + count_);
  }
  void took(char* start, char* end) { count_ += static_cast<int32_t>((end - start) / static_cast<ptrdiff_t>(sizeof(Unit))); }
  bool put(Unit u) {
    if (cap_ != 0) {
      if (count_ >= cap_) return false;
      dst_[count_] = u;
    }
    ++count_;
    return true;
  }
  bool sizing() const { return cap_ == 0; }
  int32_t count() const { return count_; }

 private:
  Unit* dst_;
  int32_t cap_;
  int32_t count_;
  Unit scratch_[256];
};

}  // namespace

int32_t ansiToWide(const char* src, int32_t srcLen, uint16_t* dst, int32_t dstLen) {
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) return 0;
  size_t inLeft = srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
  const PageTables& t = ansiTables();
  Iconv conv("UTF-16LE", t.info->iconvName);
  if (!conv.ok()) return 0;
  Sink<uint16_t> sink(dst, dstLen);
  const char* in = src;
  while (inLeft > 0) {
    size_t room;
    char* start = sink.begin(&room);
    char* out = start;
    size_t r = conv.run(&in, &inLeft, &out, &room);
    sink.took(start, out);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      if (!sink.sizing()) return 0;
      continue;
    }
    // A byte the page does not define: one-byte pages keep its value, as the system does;
    // a broken or cut two-byte character becomes the default character.
    uint8_t b = static_cast<uint8_t>(*in);
    bool pair = t.lead[b] && inLeft >= 2;
    if (!sink.put(t.lead[b] ? static_cast<uint16_t>('?') : static_cast<uint16_t>(b))) return 0;
    in += pair ? 2 : 1;
    inLeft -= pair ? 2 : 1;
  }
  return sink.count();
}

int32_t wideToAnsi(const uint16_t* src, int32_t srcLen, char* dst, int32_t dstLen) {
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) return 0;
  size_t units = 0;
  if (srcLen == -1) {
    while (src[units] != 0) ++units;
    ++units;
  } else {
    units = static_cast<size_t>(srcLen);
  }
  const PageTables& t = ansiTables();
  Iconv conv(t.info->iconvName, "UTF-16LE");
  if (!conv.ok()) return 0;
  Sink<char> sink(dst, dstLen);
  const char* in = reinterpret_cast<const char*>(src);
  size_t inLeft = units * 2;
  while (inLeft > 0) {
    size_t room;
    char* start = sink.begin(&room);
    char* out = start;
    size_t r = conv.run(&in, &inLeft, &out, &room);
    sink.took(start, out);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      if (!sink.sizing()) return 0;
      continue;
    }
    // No such character in the page, or a lone surrogate: the default character.
    uint16_t w;
    std::memcpy(&w, in, 2);
    size_t skip = (w >= 0xD800 && w <= 0xDBFF && inLeft >= 4) ? 4 : 2;
    if (!sink.put('?')) return 0;
    in += skip;
    inLeft -= skip;
  }
  return sink.count();
}

namespace {

// One character of the from-page in the to-page, written in place of the same number of
// bytes; '?' stands for what the to-page cannot hold.
void convertPages(const char* src, char* dst, size_t len, uint32_t fromCp, uint32_t toCp) {
  int fromIndex = pageIndex(fromCp), toIndex = pageIndex(toCp);
  const PageTables* from = fromIndex < 0 ? nullptr : pageTables(fromIndex);
  const PageTables* to = toIndex < 0 ? nullptr : pageTables(toIndex);
  Iconv conv(to ? to->info->iconvName : "CP1252", "UTF-16LE");
  const uint8_t* in = reinterpret_cast<const uint8_t*>(src);
  uint8_t* out = reinterpret_cast<uint8_t*>(dst);
  for (size_t i = 0; i < len;) {
    size_t n = (from && from->lead[in[i]] && i + 1 < len) ? 2 : 1;
    uint16_t w = 0;
    if (from) w = n == 2 ? (from->dbToWide.empty() ? 0 : from->dbToWide[static_cast<uint16_t>(in[i] << 8 | in[i + 1])]) : from->toWide[in[i]];
    uint8_t bytes[4];
    size_t got = 0;
    if (w != 0 && to && conv.ok()) {
      size_t outLen = sizeof(bytes);
      const char* ip = reinterpret_cast<const char*>(&w);
      size_t inLeft = 2;
      char* op = reinterpret_cast<char*>(bytes);
      if (conv.run(&ip, &inLeft, &op, &outLen) != static_cast<size_t>(-1)) got = sizeof(bytes) - outLen;
    } else if (in[i] == 0) {
      bytes[0] = 0;
      got = 1;
    }
    if (got == n) {
      for (size_t k = 0; k < n; ++k) out[i + k] = bytes[k];
    } else {
      for (size_t k = 0; k < n; ++k) out[i + k] = '?';
    }
    i += n;
  }
}

bool oemIsIdentity() {
  uint32_t oem = gOem.load(std::memory_order_relaxed);
  return oem == 0 || oem == ansiCodePage();
}

}  // namespace

void ansiToOemBuff(const char* src, char* dst, uint32_t len) {
  if (oemIsIdentity()) {
    if (src != dst) std::memmove(dst, src, len);
    return;
  }
  convertPages(src, dst, len, ansiCodePage(), gOem.load(std::memory_order_relaxed));
}

void oemToAnsiBuff(const char* src, char* dst, uint32_t len) {
  if (oemIsIdentity()) {
    if (src != dst) std::memmove(dst, src, len);
    return;
  }
  convertPages(src, dst, len, gOem.load(std::memory_order_relaxed), ansiCodePage());
}

void ansiToOem(const char* src, char* dst) { ansiToOemBuff(src, dst, static_cast<uint32_t>(std::strlen(src) + 1)); }

void oemToAnsi(const char* src, char* dst) { oemToAnsiBuff(src, dst, static_cast<uint32_t>(std::strlen(src) + 1)); }

namespace {

// A code page named in the environment: the whole value a decimal number ("932x" is none
// and leaves the page as it is); 0 when it is not one.
uint32_t pageSetting(const char* name) {
  const char* v = std::getenv(name);
  if (!v || *v < '0' || *v > '9') return 0;
  char* end;
  unsigned long page = std::strtoul(v, &end, 10);
  return *end == '\0' && page <= 0xFFFF ? static_cast<uint32_t>(page) : 0;
}

}  // namespace

// Called at load: the host's choice of pages in the environment.
void readCodePageSettings() {
  if (uint32_t page = pageSetting("KO_ANSI_CODEPAGE")) setAnsiCodePage(page);
  if (uint32_t page = pageSetting("KO_OEM_CODEPAGE")) setOemCodePage(page);
}

}  // namespace platform
