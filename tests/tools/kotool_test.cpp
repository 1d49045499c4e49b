/*
 * Checks kotool's top-level dispatch with runKotool, which keeps carriage returns. It covers: the
 * command list under --help, the one-line usage hint with status 2 when no command is given, the
 * naming of an unknown command, and the demo's steps with its password masked.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "kotool_run.h"

TEST(Kotool, HelpListsTheCommandsAndBadCommandsExitWithTwo) {
  KotoolResult help = runKotool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("demo"), std::string::npos) << help.out;

  KotoolResult none = runKotool({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err.find("usage: kotool COMMAND"), 0u) << none.err;
  // Counting line feeds works here even with Windows' carriage returns, since each line still ends
  // in exactly one.
  EXPECT_EQ(std::count(none.err.begin(), none.err.end(), '\n'), 1) << "a one-line hint: " << none.err;
  EXPECT_NE(none.err.find("kotool --help"), std::string::npos) << none.err;
  EXPECT_EQ(none.out, "");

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
  EXPECT_EQ(demo.out.find(" \n"), std::string::npos) << "no line ends in a blank:\n" << demo.out;
  // Both line-end forms are checked because this output was not stripped of carriage returns.
  EXPECT_EQ(demo.out.find(" \r\n"), std::string::npos) << "no line ends in a blank:\n" << demo.out;
  EXPECT_EQ(runKotool({"demo", "extra"}).status, 2);
}
