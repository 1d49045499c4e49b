// Guards the code-page runs of CTest: a run that was meant to be on a double-byte page but
// is not would otherwise skip its cp932 tests and pass.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ko/kodbcs.h"

TEST(CodePageGuard, ProcessRunsTheExpectedCodePage) {
  const char* expected = std::getenv("KOCORE_EXPECT_CODEPAGE");
  if (!expected) GTEST_SKIP() << "KOCORE_EXPECT_CODEPAGE not set";
  EXPECT_EQ(std::strtoul(expected, nullptr, 10), koGetAnsiCodePage());
}
