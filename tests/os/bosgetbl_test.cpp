#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ko/bos.h"
#include "support/codepage.h"

namespace {

struct Line {
  std::string text;
  int16_t length;
  uint16_t position;
  bool operator==(const Line& o) const { return text == o.text && length == o.length && position == o.position; }
};

std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << "{\"" << l.text << "\", " << l.length << ", " << l.position << "}";
}

// Reads every line of text with a line buffer of capacity bytes; the text lies in a heap
// block of exactly its size (terminator included), so the sanitizers see any read past it.
// Stops after the first -1 or -2.
std::vector<Line> readAll(const std::string& text, uint16_t capacity) {
  std::vector<char> block(text.begin(), text.end());
  block.push_back('\0');
  std::vector<char> line(capacity ? capacity : 1, 'Q');
  std::vector<Line> lines;
  uint16_t position = 0;
  for (int guard = 0; guard < 100; ++guard) {
    int16_t length = 0;
    uint16_t before = position;
    bosgetbl(block.data(), &position, capacity ? line.data() : nullptr, capacity, &length);
    if (length == -1) {
      EXPECT_EQ(before, position);
      lines.push_back(Line{"", -1, position});
      break;
    }
    if (capacity) {
      EXPECT_NE(nullptr, std::memchr(line.data(), 0, line.size())) << "terminated within its buffer";
    }
    lines.push_back(Line{capacity ? line.data() : "", length, position});
    if (length == -2) {
      EXPECT_EQ(before, position) << "a line too long does not move the position";
      break;
    }
  }
  return lines;
}

TEST(Bosgetbl, LinesQuotesAndComments) {
  struct Case {
    const char* text;
    std::vector<Line> lines;
  } cases[] = {
      {"a=1\r\nb=2\n", {{"a=1", 3, 5}, {"b=2", 3, 9}, {"", -1, 9}}},
      {"last", {{"last", 4, 4}, {"", -1, 4}}},
      {"\n\nx", {{"", 0, 1}, {"", 0, 2}, {"x", 1, 3}, {"", -1, 3}}},
      {"ab\x1A" "cd\n", {{"ab", 2, 2}, {"", -1, 2}}},
      {"", {{"", -1, 0}}},
      // Quoted values span lines; the line feed and carriage return inside are kept.
      {"K=\"x\r\ny\"\nL=2\n", {{"K=\"x\r\ny\"", 8, 9}, {"L=2", 3, 13}, {"", -1, 13}}},
      {"K='a\nb'\n", {{"K='a\nb'", 7, 8}, {"", -1, 8}}},
      // Inside a run only its own quote counts: an apostrophe in double quotes opens nothing.
      {"K=\"don't\"\nL=1\n", {{"K=\"don't\"", 9, 10}, {"L=1", 3, 14}, {"", -1, 14}}},
      {"K='say \"hi'\nL\n", {{"K='say \"hi'", 11, 12}, {"L", 1, 14}, {"", -1, 14}}},
      {"K=\"open\nnever closed", {{"K=\"open\nnever closed", 20, 20}, {"", -1, 20}}},
      // A comment line reads as ";" alone; quotes in it open nothing.
      {";comment words\nX\n", {{";", 1, 15}, {"X", 1, 17}, {"", -1, 17}}},
      {"; it's \"odd\r\nX\n", {{";", 1, 13}, {"X", 1, 15}, {"", -1, 15}}},
      {"a;b\n", {{"a;b", 3, 4}, {"", -1, 4}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.lines, readAll(c.text, 64)) << c.text;
}

TEST(Bosgetbl, CapacityCountsTheTerminatorButNotTheLineEnd) {
  struct Case {
    const char* text;
    uint16_t capacity;
    std::vector<Line> lines;
  } cases[] = {
      {"abc\r\nd", 4, {{"abc", 3, 5}, {"d", 1, 6}, {"", -1, 6}}},  // CR LF do not count
      {"abc\nd", 4, {{"abc", 3, 4}, {"d", 1, 5}, {"", -1, 5}}},
      {"abcd\r\n", 4, {{"abc", -2, 0}}},
      {"abc", 3, {{"ab", -2, 0}}},
      {"\n", 1, {{"", 0, 1}, {"", -1, 1}}},
      {"a\n", 1, {{"", -2, 0}}},
      {"a\n", 0, {{"", -2, 0}}},
      {"\n", 0, {{"", -2, 0}}},
      {"", 0, {{"", -1, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.lines, readAll(c.text, c.capacity)) << c.text << " " << c.capacity;
}

class BosgetblOnCodePage : public CodePageTest {};

// 0x88 0x9F is one character on 932 (a lead byte and its trail), two on 1252.
TEST_P(BosgetblOnCodePage, TwoByteCharactersStayWhole) {
  // The character is never split at the capacity.
  EXPECT_EQ((std::vector<Line>{{dbcs() ? "a" : "a\x88", -2, 0}}), readAll("a\x88\x9F\n", 3));
  EXPECT_EQ((std::vector<Line>{{"a\x88\x9F", 3, 4}, {"", -1, 4}}), readAll("a\x88\x9F\n", 4));
  // Comment skipping goes on over two-byte characters.
  EXPECT_EQ((std::vector<Line>{{";", 1, 7}, {"X", 1, 8}, {"", -1, 8}}), readAll(";a\x88\x9F" "cd\nX", 16));
  // A lead byte just before the end is one byte: nothing is read past the text.
  EXPECT_EQ((std::vector<Line>{{"a\x88", 2, 2}, {"", -1, 2}}), readAll("a\x88", 16));
  EXPECT_EQ((std::vector<Line>{{"a\x88", 2, 2}, {"", -1, 2}}), readAll("a\x88\x1A", 16));
  // A trail byte equal to a quote is no quote (0x81 0x27 is no valid pair, but one unit).
  Line first = readAll("\x81'\nX", 16)[0];
  if (dbcs()) {
    EXPECT_EQ((Line{"\x81'", 2, 3}), first);
  } else {
    EXPECT_EQ((Line{"\x81'\nX", 4, 4}), first);
  }
}

KO_CODE_PAGE_TESTS(BosgetblOnCodePage);

TEST(Bosgetbl, PositionNeverWrapsAndLengthNeverTurnsNegative) {
  // Lines of 99 bytes and a line feed, past 64 KB.
  std::string text;
  for (int i = 0; i < 700; ++i) text += std::string(99, static_cast<char>('a' + i % 26)) + "\n";
  std::vector<char> line(200);
  uint16_t position = 0;
  int16_t length = 0;
  uint32_t lines = 0;
  for (;;) {
    uint16_t before = position;
    bosgetbl(text.c_str(), &position, line.data(), 200, &length);
    if (length < 0) break;
    ASSERT_GT(position, before);
    ++lines;
  }
  EXPECT_EQ(-2, length) << "the line that would carry the position past 65535";
  EXPECT_EQ(655u, lines);
  EXPECT_EQ(65500u, position);

  // The 32-bit form reads the whole text.
  uint32_t wide = 0;
  int32_t wideLength = 0;
  lines = 0;
  for (;;) {
    bosgetbl(text.c_str(), &wide, line.data(), 200u, &wideLength);
    if (wideLength < 0) break;
    ++lines;
  }
  EXPECT_EQ(-1, wideLength);
  EXPECT_EQ(700u, lines);
  EXPECT_EQ(70000u, wide);

  // A line of 40000 bytes does not fit the signed 16-bit length.
  std::string big(40000, 'b');
  std::vector<char> bigLine(65535);
  position = 0;
  bosgetbl(big.c_str(), &position, bigLine.data(), 65535, &length);
  EXPECT_EQ(-2, length);
  EXPECT_EQ(0, position);
  EXPECT_EQ(32767u, std::strlen(bigLine.data()));
  wide = 0;
  bosgetbl(big.c_str(), &wide, bigLine.data(), 65535u, &wideLength);
  EXPECT_EQ(40000, wideLength);
}

}  // namespace
