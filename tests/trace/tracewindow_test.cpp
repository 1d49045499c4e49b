// The trace window of the Win32 build, under Wine on a virtual display: its class and
// edit control, resizing and top-most switching, and lines past 32767 bytes dropping the
// oldest in blocks of ten, read back from the edit control through the window API.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ko/koerror.h"
#include "ko/kotrace.h"
#include "ko/testhooks.h"
#include "support/errorlist.h"
#include "support/faultwalk.h"
#include "support/testdir.h"

#if defined(_WIN32)

namespace {

std::string windowText(const KoTrace& trace) {
  std::vector<char> buffer(70000);
  uint32_t n = koTestWindowText(trace.getEditControl(), buffer.data(), static_cast<uint32_t>(buffer.size()));
  return std::string(buffer.data(), n);
}

class TraceWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // cmake/with-display.sh gives Wine a private Xvfb; without one no window can be made.
    if (!std::getenv("DISPLAY"))
      GTEST_SKIP() << "NO DISPLAY: the trace window is NOT tested (no Xvfb for Wine; run through "
                      "cmake/with-display.sh, which CTest does)";
  }
  TestDir dir_;
  std::string file_ = dir_.path("trace.log");
};

TEST_F(TraceWindow, WindowOfTheTraceClassWithAReadOnlyEditControl) {
  KoTrace trace;
  ASSERT_EQ(KoStatusOk, trace.initialize(nullptr, 1, nullptr));
  EXPECT_NE(0u, trace.flags & KoTrace::FlagToWindow);
  KoTestTraceWindow w;
  ASSERT_TRUE(koTestInspectTraceWindow(trace.getWindow(), &w));
  EXPECT_STREQ("KoTraceClass", w.className);
  EXPECT_STREQ("Kestrel Trace Window", w.title);
  EXPECT_EQ(static_cast<void*>(&trace), w.trace);
  EXPECT_EQ(trace.getEditControl(), w.edit);
  EXPECT_EQ(1u, w.visible);
  EXPECT_EQ(1u, w.editReadOnly);
  EXPECT_EQ(1u, w.editMultiLine);
  EXPECT_EQ(1u, w.editBothScrollBars);
  EXPECT_EQ(1u, w.editFillsClient);
  EXPECT_EQ(32767u, w.editLimit);
  EXPECT_EQ(0u, w.topMost);

  ASSERT_TRUE(koTestResizeWindow(trace.getWindow(), 333, 222));
  ASSERT_TRUE(koTestInspectTraceWindow(trace.getWindow(), &w));
  EXPECT_EQ(1u, w.editFillsClient) << "the edit control follows the window's size";

  trace.setTopMost();
  ASSERT_TRUE(koTestInspectTraceWindow(trace.getWindow(), &w));
  EXPECT_EQ(1u, w.topMost);
  trace.resetTopMost();
  ASSERT_TRUE(koTestInspectTraceWindow(trace.getWindow(), &w));
  EXPECT_EQ(0u, w.topMost);

  EXPECT_EQ(KoStatusOk, trace.setTraceToWindow()) << "a window that exists is kept";
  void* window = trace.getWindow();
  trace.resetTrace();
  EXPECT_EQ(nullptr, trace.getWindow());
  EXPECT_FALSE(koTestInspectTraceWindow(window, &w)) << "resetTrace destroys the window";
  EXPECT_EQ(0u, trace.flags & KoTrace::FlagInitialised);

  // A second trace after the first: the class is registered once and serves again.
  KoTrace again;
  ASSERT_EQ(KoStatusOk, again.initialize(nullptr, 0, nullptr));
  EXPECT_EQ(nullptr, again.getWindow());
  ASSERT_EQ(KoStatusOk, again.setTraceToWindow());
  EXPECT_TRUE(koTestInspectTraceWindow(again.getWindow(), &w));
}

// The window shows the end of the file's text: at most 32767 bytes, starting at a line
// whose number is a multiple of ten, one block of ten dropped whenever a line does not fit.
TEST_F(TraceWindow, LinesPastTheBoundDropTheOldestInBlocksOfTen) {
  constexpr uint32_t kWidth = 702;  // bytes per line, the line end included
  constexpr uint32_t kMostLines = 32767 / kWidth;
  KoTrace trace;
  ASSERT_EQ(KoStatusOk, trace.initialize(nullptr, 1, file_.c_str()));
  trace.flags &= ~KoTrace::FlagFlushFile;
  for (uint32_t n = 1; n <= 100; ++n) {
    std::string line = "line " + std::to_string(n - 1);
    line.resize(kWidth - 2, '.');
    ASSERT_EQ(KoStatusOk, trace.writeLine(line.c_str()));
    std::string shown = windowText(trace);
    ASSERT_EQ(shown.size(), trace.getEditLength()) << "after line " << n;
    ASSERT_LE(shown.size(), 32767u);
    uint32_t kept = static_cast<uint32_t>(shown.size()) / kWidth;
    ASSERT_EQ(shown.size(), kept * kWidth);
    ASSERT_EQ(0u, (n - kept) % 10) << "after line " << n << ": the first line shown is " << n - kept;
    ASSERT_TRUE(n <= kMostLines ? kept == n : kept > kMostLines - 10) << "after line " << n << ": " << kept;
    ASSERT_EQ("line " + std::to_string(n - kept), shown.substr(0, 5 + std::to_string(n - kept).size()));
  }
  std::string shown = windowText(trace);
  std::string file = readFile(file_);
  EXPECT_EQ(file.substr(file.size() - shown.size()), shown) << "the window shows the end of the file";
  trace.resetTrace();
}

// What the window shows is what the file gets: time stamps, hexadecimal lines.
TEST_F(TraceWindow, WindowShowsTheFilesLines) {
  KoTrace trace;
  ASSERT_EQ(KoStatusOk, trace.initialize(nullptr, 1, file_.c_str()));
  trace.flags |= KoTrace::FlagTimeStamps;
  EXPECT_EQ(KoStatusOk, trace.writeLine("stamped"));
  trace.flags |= KoTrace::FlagHex;
  const unsigned char bytes[12] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xFF};
  EXPECT_EQ(KoStatusOk, trace.writeString(bytes, sizeof bytes));
  EXPECT_EQ(KoStatusOk, trace.writeEol());
  std::string shown = windowText(trace);
  trace.resetTrace();
  EXPECT_EQ(readFile(file_), shown);
  EXPECT_NE(std::string::npos, shown.find(" stamped\r\n"));
  EXPECT_NE(std::string::npos, shown.find("\r\n10 20 30 40 50 60 70 80 90 A0 \r\nB0 FF \r\n"));
}

// A line longer than the whole window keeps its start and its line end; the next line
// then finds too few lines to drop in blocks and replaces everything, and the length the
// trace keeps stays the control's.
TEST_F(TraceWindow, LineLongerThanTheWindowIsCut) {
  KoTrace trace;
  ASSERT_EQ(KoStatusOk, trace.initialize(nullptr, 1, file_.c_str()));
  EXPECT_EQ(KoStatusOk, trace.writeLine("before"));
  std::string huge(40000, 'h');
  ASSERT_EQ(KoStatusOk, trace.writeLine(huge.c_str()));
  std::string shown = windowText(trace);
  EXPECT_EQ(32767u, shown.size());
  EXPECT_EQ(std::string(32765, 'h') + "\r\n", shown);
  EXPECT_EQ(32767u, trace.getEditLength());
  ASSERT_EQ(KoStatusOk, trace.writeLine("after"));
  EXPECT_EQ("after\r\n", windowText(trace));
  EXPECT_EQ(7u, trace.getEditLength());
  trace.resetTrace();
  EXPECT_EQ(std::string("before\r\n") + huge + "\r\nafter\r\n", readFile(file_)) << "the file gets every byte";
}

// Making room needs the control's text in memory: when that fails the line still reaches
// the file, the call fails with the memory error, and the window stays as it was.
TEST_F(TraceWindow, MemoryFailureWhileMakingRoom) {
  ScopedErrorList errors;
  KoTrace trace;
  ASSERT_EQ(KoStatusOk, trace.initialize(nullptr, 1, file_.c_str()));
  std::string line(998, 'z');
  while (trace.getEditLength() + 1000 <= 32767) ASSERT_EQ(KoStatusOk, trace.writeLine(line.c_str()));
  std::string before = windowText(trace);
  uint32_t points = walkMemoryFaults([&] {
    if (trace.writeLine(line.c_str()) == KoStatusOk) return true;
    EXPECT_EQ(before, windowText(trace));
    EXPECT_EQ(before.size(), trace.getEditLength());
    return false;
  });
  EXPECT_GE(points, 1u);
  std::string after = windowText(trace);
  EXPECT_EQ(line + "\r\n", after.substr(after.size() - 1000));
  EXPECT_LT(after.size(), before.size()) << "ten lines made room for one";
  EXPECT_EQ(after.size(), trace.getEditLength());
}

}  // namespace

#endif
