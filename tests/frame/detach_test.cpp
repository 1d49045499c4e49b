#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "frame/callpoints.h"

namespace {

// Process detach runs the hooks that components registered, the last registered first and
// each once however often it was registered. The child exits normally; what its hooks
// write on the way out shows which ran, in which order.
#if defined(_WIN32)
TEST(DetachHookDeathTest, HooksRunAtProcessDetachLastRegisteredFirst) {
  // Windows reports a program's exit to its TLS callback (exeentry.cpp), Wine does not: a
  // program that links the objects never detaches there.
  GTEST_SKIP() << "Wine does not call a program's TLS callback when it exits";
}
#else
void say(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}
KoDetachHook gFirst{[] { say("[first]"); }};
KoDetachHook gSecond{[] { say("[second]"); }};

TEST(DetachHookDeathTest, HooksRunAtProcessDetachLastRegisteredFirst) {
  EXPECT_EXIT(
      {
        koAddDetachHook(&gFirst);
        koAddDetachHook(&gSecond);
        koAddDetachHook(&gFirst);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^\\[second\\]\\[first\\]$");
}
#endif

}  // namespace
