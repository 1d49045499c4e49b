// Runs a test once per code page, 1252 and 932, so every double-byte rule is checked on a
// double-byte page as well as on a one-byte one. Linux switches the page per test; Win32
// cannot (the process has the system's page), so there the instances of the other page
// skip, and CTest runs each program a second time under Wine in a Japanese locale for the
// cp932 instances (tests/CMakeLists.txt).
#ifndef KO_TESTS_CODEPAGE_H
#define KO_TESTS_CODEPAGE_H

#include <gtest/gtest.h>

#include <string>

#include "ko/kodbcs.h"

class CodePageTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    saved_ = koGetAnsiCodePage();
    if (koSetAnsiCodePage(GetParam()) != KoStatusOk)
      GTEST_SKIP() << "this process runs code page " << saved_ << ", not " << GetParam();
  }
  void TearDown() override { EXPECT_EQ(KoStatusOk, koSetAnsiCodePage(saved_)); }
  bool dbcs() const { return GetParam() == 932; }

 private:
  uint32_t saved_ = 0;
};

// Instance names end in /cp1252 and /cp932 (CTest filters on them).
#define KO_CODE_PAGE_TESTS(Suite)                                                  \
  INSTANTIATE_TEST_SUITE_P(CodePages, Suite, ::testing::Values(1252u, 932u),       \
                           [](const ::testing::TestParamInfo<uint32_t>& info) {    \
                             return "cp" + std::to_string(info.param);             \
                           })

#endif
