#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "frame/callpoints.h"

namespace {

// Process detach runs the hooks that components registered, the last registered first and
// each once however often it was registered. The child exits normally; what its hooks
// write on the way out shows which ran, in which order.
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

}  // namespace
