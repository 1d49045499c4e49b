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
#include "support/string_models.h"

namespace {

using platform::CharTables;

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
    int want = strmodel::compareCi(t, a, b);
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
    bool want = strmodel::Like(t, s, p, {'%', '_', '\\'}, cs).matches();
    ASSERT_EQ(want ? 1u : 0u, strLike(s.data(), uint32_t(s.size()), p.data(), uint32_t(p.size()), '%', '_', '\\', cs, 1))
        << s << " LIKE " << p << " cs=" << cs;
  }
  // Long texts take the block search for candidates.
  for (int round = 0; round < 1000; ++round) {
    std::string s = randomText(200, "abcdefgh ABC\xE9\xC9\x82\x60");
    std::string p = "%" + randomText(3, "abcABC\xE9\xC9") + "%" + randomText(2, "abcABC");
    bool cs = round % 2;
    bool want = strmodel::Like(t, s, p, {'%', '_', '\\'}, cs).matches();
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
    ASSERT_EQ(strmodel::find(t, s, p), hit ? long(hit - s.data()) : -1) << s << " / " << p;
  }
}

}  // namespace
