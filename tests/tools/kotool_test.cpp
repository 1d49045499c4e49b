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

TEST(Kotool, DemoWalksEveryStepAndNeverShowsThePassword) {
  KotoolResult demo = runKotool({"demo"});
  EXPECT_EQ(demo.status, 0) << demo.err;
  for (const char* step : {"PWD=***", "select-statement", "spilled to sorted runs", "walking it from the start: ",
                           "read back as \"30\"", "|53 45 4C 45 43 54", "2704 error: "})
    EXPECT_NE(demo.out.find(step), std::string::npos) << step << "\n" << demo.out;
  EXPECT_EQ(demo.out.find("s3;cret"), std::string::npos);
  EXPECT_EQ(runKotool({"demo", "extra"}).status, 2);
}
