// The trace window's text bound, on the text's bytes: which of the oldest lines go when a
// new line would pass 32767 bytes, and where a line longer than the whole window is cut.
#include <gtest/gtest.h>

#include <string>

#include "support/codepage.h"
#include "trace/tracetext.h"

namespace {

// n lines of width bytes each (the line end included), numbered from 0.
std::string lines(int n, uint32_t width) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    std::string line = std::to_string(i);
    line.resize(width - 2, '.');
    text += line + "\r\n";
  }
  return text;
}

TEST(TraceText, BoundIsReachedOnlyPastTheLimit) {
  EXPECT_FALSE(tracetext::mustDrop(32767 - 100, 100));
  EXPECT_TRUE(tracetext::mustDrop(32767 - 100, 101));
  EXPECT_TRUE(tracetext::mustDrop(0, 32768));
  EXPECT_TRUE(tracetext::mustDrop(0xFFFFFFFFu, 1)) << "the sum must not wrap";
}

TEST(TraceText, OldestLinesGoInBlocksOfTenUntilTheLineFits) {
  struct Case {
    const char* what;
    std::string text;
    uint32_t lineLength;
    uint32_t lines;
    uint32_t bytes;
  } cases[] = {
      {"one block is enough", lines(30, 50), 100, 10, 500},
      {"a block exactly the line's size", lines(30, 50), 500, 10, 500},
      {"a byte more takes a second block", lines(30, 50), 501, 20, 1000},
      {"three blocks", lines(35, 50), 1400, 30, 1500},
      {"an open last line ends no block", lines(19, 50) + "open", 600, tracetext::kAllLines, 954},
      {"lines run out: all goes", lines(25, 50), 1100, tracetext::kAllLines, 1250},
      {"fewer than ten lines: all goes", lines(9, 50), 1, tracetext::kAllLines, 450},
      {"one long line: all goes", std::string(32000, 'x'), 800, tracetext::kAllLines, 32000},
      {"a lone line feed ends no line", std::string(10, '\n') + lines(10, 4), 30, 10, 50},
      {"the empty line after the tenth end counts", lines(10, 3), 30, 10, 30},
      {"empty text", "", 5, tracetext::kAllLines, 0},
  };
  for (const Case& c : cases) {
    tracetext::Drop drop = tracetext::dropFor(c.text.data(), static_cast<uint32_t>(c.text.size()), c.lineLength);
    EXPECT_EQ(c.lines, drop.lines) << c.what;
    EXPECT_EQ(c.bytes, drop.bytes) << c.what;
  }
}

class TraceTextCut : public CodePageTest {};

// A line longer than the window keeps its start, room for the line end, and whole
// characters: on a double-byte page the cut never separates a lead byte from its trail.
TEST_P(TraceTextCut, LongLineIsCutBetweenCharacters) {
  std::string ascii(40000, 'a');
  EXPECT_EQ(32765u, tracetext::fitLine(ascii.data(), 40000));
  EXPECT_EQ(32767u, tracetext::fitLine(ascii.data(), 32767)) << "a line at the bound stays whole";
  EXPECT_EQ(0u, tracetext::fitLine("", 0));

  // 0x82 0xA0 is one character on code page 932, two on 1252.
  std::string wide;
  while (wide.size() < 40000) wide += "\x82\xA0";
  EXPECT_EQ(dbcs() ? 32764u : 32765u, tracetext::fitLine(wide.data(), 40000));
  std::string shifted = "a" + wide;  // the cut now falls after a whole pair
  EXPECT_EQ(32765u, tracetext::fitLine(shifted.data(), static_cast<uint32_t>(shifted.size())));
}

KO_CODE_PAGE_TESTS(TraceTextCut);

}  // namespace
