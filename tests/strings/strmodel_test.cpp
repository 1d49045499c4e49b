// The fast paths (blocks of ASCII folded at once, candidate skipping in LIKE, memchr-led
// search) held against plain character-by-character models on random text, on both code
// pages. The alphabet mixes letters of both cases, wildcards, blanks, lead bytes and bytes
// that are trail bytes on 932, so the models disagree wherever a fast path cuts a corner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "ko/kostr.h"
#include "platform/platform.h"
#include "support/codepage.h"

namespace {

using platform::CharTables;

uint32_t charLenModel(const CharTables& t, const std::string& s, size_t i) {
  return (i + 1 < s.size() && t.lead[uint8_t(s[i])] && s[i + 1] != 0) ? 2 : 1;
}

int16_t sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

int16_t compareCiModel(const CharTables& t, const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n;) {
    uint8_t x = a[i], y = b[i];
    bool pair = t.lead[x] && i + 1 < n && a[i + 1] != 0;
    if (t.lead[x] || t.lead[y]) {
      if (x != y) return sign(x - y);
      if (pair) {
        if (a[i + 1] != b[i + 1]) return sign(uint8_t(a[i + 1]) - uint8_t(b[i + 1]));
        i += 2;
        continue;
      }
    } else if (t.upper[x] != t.upper[y]) {
      return sign(t.upper[x] - t.upper[y]);
    }
    ++i;
  }
  return sign(int(a.size()) - int(b.size()));
}

// LIKE as a plain recursion over characters (no trimming).
bool likeModel(const CharTables& t, const std::string& s, size_t si, const std::string& p, size_t pi, bool cs) {
  if (pi == p.size()) return si == s.size();
  uint32_t pn = charLenModel(t, p, pi);
  if (pn == 1 && p[pi] == '%') {
    for (size_t k = si;; k += charLenModel(t, s, k)) {
      if (likeModel(t, s, k, p, pi + 1, cs)) return true;
      if (k >= s.size()) return false;
    }
  }
  if (si == s.size()) return false;
  uint32_t sn = charLenModel(t, s, si);
  if (pn == 1 && p[pi] == '_') return likeModel(t, s, si + sn, p, pi + 1, cs);
  if (pn == 1 && p[pi] == '\\') {
    if (++pi == p.size()) return false;
    pn = charLenModel(t, p, pi);
  }
  if (pn != sn) return false;
  if (pn == 2) {
    if (p.compare(pi, 2, s, si, 2) != 0) return false;
  } else {
    uint8_t a = p[pi], b = s[si];
    if (a != b && (cs || t.upper[a] != t.upper[b])) return false;
  }
  return likeModel(t, s, si + sn, p, pi + pn, cs);
}

long findModel(const CharTables& t, const std::string& s, const std::string& p) {
  if (p.empty() || p.size() > s.size()) return -1;
  for (size_t i = 0; i + p.size() <= s.size(); i += charLenModel(t, s, i))
    if (s.compare(i, p.size(), p) == 0) return long(i);
  return -1;
}

class ModelTest : public CodePageTest {
 protected:
  std::string randomText(size_t maxLen, const char* alphabet) {
    size_t n = std::uniform_int_distribution<size_t>(0, maxLen)(rng_);
    size_t k = std::strlen(alphabet);
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[std::uniform_int_distribution<size_t>(0, k - 1)(rng_)];
    return s;
  }
  std::mt19937 rng_{12345};
};
KO_CODE_PAGE_TESTS(ModelTest);

TEST_P(ModelTest, CaseBlindCompare) {
  const CharTables& t = platform::charTables();
  const char* alphabets[] = {"aAbB", "aAzZ_[\x82\x60\x81\xE9\xC9\xA0", "xX"};
  for (int round = 0; round < 4000; ++round) {
    const char* alphabet = alphabets[round % 3];
    std::string a = randomText(70, alphabet);
    // b is often a case-changed copy of a with a late change, so long equal runs occur.
    std::string b = a;
    for (char& c : b)
      if (rng_() % 2) c = char(t.lower[uint8_t(c)]);
    if (!b.empty() && rng_() % 2) b[rng_() % b.size()] = alphabet[rng_() % std::strlen(alphabet)];
    if (rng_() % 4 == 0) b = randomText(70, alphabet);
    int16_t want = compareCiModel(t, a, b);
    ASSERT_EQ(want, strCompareCi(a.data(), uint32_t(a.size()), b.data(), uint32_t(b.size()))) << a << " / " << b;
    if (a.find('\0') == std::string::npos && b.find('\0') == std::string::npos) {
      ASSERT_EQ(want, strCompareCi(a.c_str(), b.c_str())) << a << " / " << b;
    }
  }
}

TEST_P(ModelTest, Like) {
  const CharTables& t = platform::charTables();
  for (int round = 0; round < 6000; ++round) {
    std::string s = randomText(24, "abAB\x82\x60_%\\`");
    std::string p = randomText(10, "aAb%_\\\x82\x60`");
    bool cs = round % 2;
    bool want = likeModel(t, s, 0, p, 0, cs);
    ASSERT_EQ(want ? 1u : 0u, strLike(s.data(), uint32_t(s.size()), p.data(), uint32_t(p.size()), '%', '_', '\\', cs, 1))
        << s << " LIKE " << p << " cs=" << cs;
  }
  // Long texts take the block search for candidates.
  for (int round = 0; round < 1000; ++round) {
    std::string s = randomText(200, "abcdefgh ABC\xE9\xC9\x82\x60");
    std::string p = "%" + randomText(3, "abcABC\xE9\xC9") + "%" + randomText(2, "abcABC");
    bool cs = round % 2;
    bool want = likeModel(t, s, 0, p, 0, cs);
    ASSERT_EQ(want ? 1u : 0u, strLike(s.data(), uint32_t(s.size()), p.data(), uint32_t(p.size()), '%', '_', '\\', cs, 1))
        << s << " LIKE " << p << " cs=" << cs;
  }
}

TEST_P(ModelTest, Find) {
  const CharTables& t = platform::charTables();
  for (int round = 0; round < 4000; ++round) {
    std::string s = randomText(80, "ab\x82\xA0\x60");
    std::string p = randomText(4, "ab\x82\xA0\x60");
    const char* hit = strFind(s.data(), uint32_t(s.size()), p.data(), uint32_t(p.size()));
    ASSERT_EQ(findModel(t, s, p), hit ? long(hit - s.data()) : -1) << s << " / " << p;
  }
}

}  // namespace
