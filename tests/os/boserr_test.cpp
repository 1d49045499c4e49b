#include <gtest/gtest.h>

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

}  // namespace
