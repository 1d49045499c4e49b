#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ko/bos.h"
#include "ko/koerror.h"
#include "support/testdir.h"

namespace {

// The layer's failures reach the thread's error list as catalogue records with their
// placeholders filled and the system's error number kept.
TEST(BosErrorRecords, FailedOpenLeavesItsRecord) {
  TestDir t;
  KoErrorList list(nullptr, true);
  ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&list));
  std::string missing = t.path("no-such-file.dat");
  char name[256];
  std::strcpy(name, missing.c_str());
  int32_t handle = 0;
  EXPECT_EQ(KoStatusFailed, bosFileOpen(name, 0, &handle));
  EXPECT_EQ(0, handle);
  KoError* record = KoErrorKeeper::getLastError();
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(kMsgCannotOpen, record->getNumber());
  EXPECT_NE(0, record->getNativeError());
  std::string text = record->getErrorText();
  EXPECT_EQ(0u, text.find("Cannot open file '")) << text;
  EXPECT_NE(std::string::npos, text.find("no-such-file")) << text;
  EXPECT_EQ(std::string::npos, text.find("%s1")) << text;
  EXPECT_EQ(&list, KoErrorKeeper::giveUpErrorList());
}

// The system's words for the native error a record keeps. Code 2 is a missing file on both
// systems (ENOENT, ERROR_FILE_NOT_FOUND); codes the system does not know read as the
// fallback on both, the sign kept.
TEST(BosNativeErrorText, KnownAndUnknownCodes) {
  struct Case {
    int32_t native;
    const char* expected;  // null: the system's own words
  } cases[] = {{2, nullptr}, {987654321, "Unknown error 987654321"}, {-5, "Unknown error -5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.native);
    char out[600];
    const uint32_t length = bosNativeErrorText(c.native, out, sizeof out);
    const std::string text = out;
    ASSERT_EQ(text.size(), length);
    if (c.expected) {
      EXPECT_EQ(c.expected, text);
    } else {
      ASSERT_FALSE(text.empty());
      EXPECT_NE(0u, text.find("Unknown error")) << text;
      EXPECT_EQ(std::string::npos, text.find_first_of("\r\n")) << text;
      EXPECT_NE(' ', text.back()) << text;
    }

    // Every capacity gets the text's start, terminated, and nothing is written past it;
    // capacity 0 writes nothing at all.
    for (uint32_t capacity = 0; capacity <= length + 1; ++capacity) {
      SCOPED_TRACE(capacity);
      std::string buffer(capacity + 4, '#');
      const uint32_t cut = bosNativeErrorText(c.native, &buffer[0], capacity);
      EXPECT_EQ(capacity ? std::min(length, capacity - 1) : 0u, cut);
      if (capacity) {
        EXPECT_EQ(text.substr(0, cut), buffer.substr(0, cut));
        EXPECT_EQ('\0', buffer[cut]);
      }
      EXPECT_EQ(std::string(4, '#'), buffer.substr(capacity));
    }
  }
  EXPECT_EQ(0u, bosNativeErrorText(2, nullptr, 0));
}

}  // namespace
