#include <gtest/gtest.h>

#include "kotool_run.h"

TEST(Kotool, HelpListsTheCommandsAndBadCommandsExitWithTwo) {
  KotoolResult help = runKotool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("demo"), std::string::npos) << help.out;

  KotoolResult none = runKotool({});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("usage: kotool"), std::string::npos) << none.err;

  KotoolResult unknown = runKotool({"frobnicate"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown command 'frobnicate'"), std::string::npos) << unknown.err;
}

TEST(Kotool, DemoRunsEveryStep) {
  KotoolResult demo = runKotool({"demo"});
  EXPECT_EQ(demo.status, 0) << demo.err;
  EXPECT_NE(demo.out.find("host termination"), std::string::npos) << demo.out;
}
