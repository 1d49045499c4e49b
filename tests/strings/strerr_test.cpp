// The string layer's failures as a host sees them: a record with the catalogue message and
// its value on the calling thread's error list.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ko/buttoken.h"
#include "ko/convert.h"
#include "ko/hexify.h"
#include "ko/koerror.h"
#include "ko/kostring.h"
#include "strings/strtest.h"
#include "support/errorlist.h"
#include "support/faultwalk.h"

namespace {

// Each test reads the calling thread's errors through list_, which counts, clears and reports
// whether a memory error is pending.
class StringMessageTest : public ::testing::Test {
 protected:
  ScopedErrorList list_;
};

// Each case must fail with exactly one error, so list_ is cleared after each check and the count
// of 1 belongs to that case alone.
TEST_F(StringMessageTest, FailuresLeaveTheirMessage) {
  struct Case {
    const char* name;
    std::function<KoStatus()> fail;
    uint16_t id;
    const char* text;
  } cases[] = {
      {"number too large",
       [] {
         uint32_t out;
         // 4294967296 is one above 4294967295, the largest uint32_t, so the 32-bit target
         // overflows.
         return convert(U("4294967296"), &out);
       },
       kMsgNumberTooLarge, "Number too large: 4294967296"},
      {"16-bit range",
       [] {
         int16_t out;
         // -40000 is below the int16_t minimum of -32768 and reports the same message as a 32-bit
         // overflow.
         return convert(U("-40000"), &out);
       },
       kMsgNumberTooLarge, "Number too large: -40000"},
      {"invalid character",
       [] {
         uint32_t out;
         return convert(U("12x4"), &out);
       },
       kMsgInvalidNumberChar, "Number contains an invalid character: 12x4"},
      {"invalid hex",
       [] {
         unsigned char out[4];
         return dehexify(out, U("4G"), 2);
       },
       kMsgInvalidHex, "Invalid hexidecimal character found during conversion."},
      {"token too big",
       [] {
         unsigned char token[6];
         const unsigned char* cursor = U("abcdefgh");
         return buttoken(token, &cursor, 0, sizeof token);
       },
       kMsgTokenTooBig, "Token too big: abcd"},
      {"unmatched quote",
       [] {
         unsigned char token[16];
         const unsigned char* cursor = U("'ab");
         return buttoken(token, &cursor, 0, sizeof token);
       },
       kMsgUnmatchedQuote, "Unmatched quote character: 'ab"},
      {"a borrowed buffer cannot grow",
       [] {
         unsigned char buffer[4] = "abc";
         KoString s;
         // The borrowed 4-byte buffer holds "abc" and its terminator, so there is no room for "d";
         // the expected failure is the too-large message, not a new allocation.
         s.initializeWithBuffer(buffer, sizeof buffer, 3);
         return s.concat("d");
       },
       kMsgStringTooLarge, "Cannot handle strings larger than 65500 bytes."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KoStatusFailed, c.fail()) << c.name;
    EXPECT_EQ(c.id, KoErrorKeeper::getLastErrorNumber()) << c.name;
    KoError* e = KoErrorKeeper::getLastError();
    ASSERT_NE(nullptr, e) << c.name;
    EXPECT_STREQ(c.text, e->getErrorText()) << c.name;
    EXPECT_EQ(1u, list_.getErrorCount()) << c.name;
    list_.clear();
  }
}

TEST_F(StringMessageTest, MessageOutOfMemoryLeavesTheMemoryError) {
  // A run that ends with the memory error pending returns false before any check; otherwise the
  // text is checked, the list is cleared and the run returns true.
  walkMemoryFaults([&] {
    uint32_t out = 0;
    // 99999999999 exceeds the uint32_t range, so the call fails whether or not a memory fault is
    // injected.
    EXPECT_EQ(KoStatusFailed, convert(U("99999999999"), &out));
    if (list_.isMemoryErrorPending()) return false;  // the walk finds the memory error last
    EXPECT_STREQ("Number too large: 99999999999", KoErrorKeeper::getLastError()->getErrorText());
    list_.clear();
    return true;
  });
}

}  // namespace
