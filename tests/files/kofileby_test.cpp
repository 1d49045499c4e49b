/*
 * Exercises KoFileByLine, a buffered reader that hands out a file line by line with each line's
 * end kept, splits a line longer than its buffer into pieces flagged incomplete, and signals the
 * end of the file with an empty line whose end flag is set. Tests read through readAll, move the
 * reader by assigning seek, and check the positions it exposes (line start, furthest, buffer start
 * and end). The I/O fault hook is process-wide, so each test that arms it turns it off with
 * koTestFailIo(0, 0) before checking results, and the fault walks build a new reader on every run.
 */
#include "ko/kofileby.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ko/crypt.h"
#include "ko/koerror.h"
#include "support/faultwalk.h"
#include "support/iofaultwalk.h"
#include "support/testdir.h"

namespace {

// Copies exactly getLength bytes, so a line holding CR, LF or bytes above 0x7F compares as it is,
// with no terminator needed.
std::string str(const KoSubString& s) { return std::string(reinterpret_cast<const char*>(s.getData()), s.getLength()); }

// One getNextLine result together with the two flags read straight after it; the tables below give
// the expected triples.
struct Line {
  std::string text;
  uint16_t complete;
  uint16_t endOfFile;
};

// Reads until the reader reports the end, so when the end comes within limit the last entry is the
// empty end line; limit stops a reader that never reaches the end after 100 lines instead of
// hanging the test.
std::vector<Line> readAll(KoFileByLine& reader, size_t limit = 100) {
  std::vector<Line> lines;
  KoSubString line;
  while (lines.size() < limit) {
    EXPECT_EQ(KoStatusOk, reader.getNextLine(line));
    lines.push_back({str(line), reader.isComplete(), reader.isEndOfFile()});
    if (reader.isEndOfFile()) break;
  }
  return lines;
}

// Each line is 5 bytes (L07 and CR LF; numbers from 10 on need no leading zero), so line i starts
// at offset 5*i: seek 15 reads L03, seek 60 reads L12.
std::string lineNumbers(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "L" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
  return text;
}

TEST(KoFileByLineTest, LinesKeepTheirEndsAndTheEndIsAnEmptyLine) {
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t capacity;
    std::vector<Line> lines;
  };
  // With capacity 8 a long line comes in 4-byte pieces flagged incomplete until the piece that
  // holds its end. A CR that lands last in the buffer is not split from its LF (abcd, then efg
  // with CR LF), and an 8-byte line that fills the buffer exactly comes whole.
  const Case cases[] = {
      {"two lines", "A\r\nB\r\n", 64, {{"A\r\n", 1, 0}, {"B\r\n", 1, 0}, {"", 1, 1}}},
      {"last line without its end", "A\r\nB", 64, {{"A\r\n", 1, 0}, {"B", 1, 0}, {"", 1, 1}}},
      {"a lone CR belongs to the line", "a\rb\r\n\n", 64, {{"a\rb\r\n", 1, 0}, {"\n", 1, 0}, {"", 1, 1}}},
      {"empty file", "", 64, {{"", 1, 1}}},
      {"long line in pieces of capacity - 4", "0123456789abcdefghij\r\nZ", 8,
       {{"0123", 0, 0}, {"4567", 0, 0}, {"89ab", 0, 0}, {"cdef", 0, 0}, {"ghij\r\n", 1, 0}, {"Z", 1, 0}, {"", 1, 1}}},
      {"CR at the buffer's end, LF after it", "abcdefg\r\nh\r\n", 8,
       {{"abcd", 0, 0}, {"efg\r\n", 1, 0}, {"h\r\n", 1, 0}, {"", 1, 1}}},
      {"line that fills the buffer exactly", "abcdef\r\nxy\r\n", 8, {{"abcdef\r\n", 1, 0}, {"xy\r\n", 1, 0}, {"", 1, 1}}},
  };
  TestDir dir;
  for (const Case& c : cases) {
    KoFileByLine reader;
    // Every case rewrites f.txt and opens a new reader with the case's capacity.
    ASSERT_EQ(KoStatusOk, reader.openFile(dir.write("f.txt", c.bytes).c_str(), c.capacity)) << c.name;
    std::vector<Line> got = readAll(reader);
    ASSERT_EQ(c.lines.size(), got.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.lines[i].text, got[i].text) << c.name << " line " << i;
      EXPECT_EQ(c.lines[i].complete, got[i].complete) << c.name << " line " << i;
      EXPECT_EQ(c.lines[i].endOfFile, got[i].endOfFile) << c.name << " line " << i;
    }
  }
}

// After A and B the line starts at 3 and furthest is 6, the end of B; ungetLine sets furthest back
// to the line start, and reading B again raises it to 6.
TEST(KoFileByLineTest, UngetLineReturnsTheLineAgainAndTakesBackFurthest) {
  TestDir dir;
  KoFileByLine reader;
  ASSERT_EQ(KoStatusOk, reader.openFile(dir.write("f.txt", "A\r\nB\r\nC\r\n").c_str(), 64));
  KoSubString line;
  ASSERT_EQ(KoStatusOk, reader.getNextLine(line));
  ASSERT_EQ(KoStatusOk, reader.getNextLine(line));
  EXPECT_EQ("B\r\n", str(line));
  EXPECT_EQ(3u, reader.getLineStart());
  EXPECT_EQ(6u, reader.furthest);
  reader.ungetLine();
  EXPECT_EQ(3u, reader.furthest);
  ASSERT_EQ(KoStatusOk, reader.getNextLine(line));
  EXPECT_EQ("B\r\n", str(line));
  EXPECT_EQ(6u, reader.furthest);

  // A line read again does not raise furthest, so giving it back leaves furthest alone.
  reader.seek = 0;
  ASSERT_EQ(KoStatusOk, reader.getNextLine(line));
  reader.ungetLine();
  EXPECT_EQ(6u, reader.furthest);
  ASSERT_EQ(KoStatusOk, reader.getNextLine(line));
  EXPECT_EQ("A\r\n", str(line));
}

// The first read fills the 64-byte buffer with the whole 25-byte file; seek 15 lies inside it, so
// the armed read fault must not fire. The fired flag is taken before the hook is switched off.
TEST(KoFileByLineTest, ASeekInsideTheBufferReadsNothingFromTheDisk) {
  TestDir dir;
  KoFileByLine reader;
  ASSERT_EQ(KoStatusOk, reader.openFile(dir.write("f.txt", lineNumbers(5)).c_str(), 64));
  KoSubString line;
  ASSERT_EQ(KoStatusOk, reader.getNextLine(line));
  koTestFailIo(KoTestIoRead, 1, true);
  reader.seek = 15;
  KoStatus status = reader.getNextLine(line);
  bool fired = koTestIoFaultFired();
  koTestFailIo(0, 0);
  EXPECT_EQ(KoStatusOk, status);
  EXPECT_FALSE(fired);
  EXPECT_EQ("L03\r\n", str(line));
}

// After a refill at a seek position the buffer holds the bytes from that position on: a
// later seek outside them must read the disk, not hand back bytes of the buffer.
TEST(KoFileByLineTest, ARefillAtASeekEndsTheBufferAtThatPositionPlusTheBytesRead) {
  // Twenty lines make 100 bytes and the capacity is 16. The refill at seek 10 covers 10 to 26;
  // seek 60 lies outside it and refills at 60 (L12); seek 20 lies in the earlier range but not in
  // the current one, so it must come from the disk as L04.
  TestDir dir;
  KoFileByLine reader;
  ASSERT_EQ(KoStatusOk, reader.openFile(dir.write("f.txt", lineNumbers(20)).c_str(), 16));
  readAll(reader);
  KoSubString line;
  reader.seek = 10;
  ASSERT_EQ(KoStatusOk, reader.getNextLine(line));
  EXPECT_EQ("L02\r\n", str(line));
  EXPECT_EQ(10u, reader.getBufferStart());
  EXPECT_EQ(26u, reader.getBufferEnd());
  reader.seek = 60;
  ASSERT_EQ(KoStatusOk, reader.getNextLine(line));
  EXPECT_EQ("L12\r\n", str(line));
  reader.seek = 20;
  ASSERT_EQ(KoStatusOk, reader.getNextLine(line));
  EXPECT_EQ("L04\r\n", str(line));
}

// Once a read has hit the end, a last line without a line end read again after a seek is
// a line, not the end of the file.
TEST(KoFileByLineTest, TheEndOfFileFlagFollowsEveryLine) {
  TestDir dir;
  KoFileByLine reader;
  // The last line, abc, has no line end: after the end has been reached, seek 3 returns abc with
  // the end flag clear, and only the call after it sets the flag.
  ASSERT_EQ(KoStatusOk, reader.openFile(dir.write("f.txt", "X\r\nabc").c_str(), 64));
  readAll(reader);
  EXPECT_EQ(1u, reader.isEndOfFile());
  reader.seek = 3;
  KoSubString line;
  ASSERT_EQ(KoStatusOk, reader.getNextLine(line));
  EXPECT_EQ("abc", str(line));
  EXPECT_EQ(0u, reader.isEndOfFile());
  ASSERT_EQ(KoStatusOk, reader.getNextLine(line));
  EXPECT_EQ(1u, reader.isEndOfFile());
}

// The whole file is enciphered at level 2 and setCipherLevel(2) makes the reader decipher it. The
// non-blank read skips the empty line (2 bytes) and the line of blanks and a tab (6 bytes), so
// select 1 starts at 8; the next non-blank read finds only the end, an empty line with the end
// flag set.
TEST(KoFileByLineTest, NonBlankLinesAndDecipheredLines) {
  TestDir dir;
  std::string secret = "\r\n  \t \r\nselect 1\r\n";
  encrypt(reinterpret_cast<unsigned char*>(&secret[0]), uint32_t(secret.size()), 2, nullptr);
  KoFileByLine reader;
  ASSERT_EQ(KoStatusOk, reader.openFile(dir.write("f.txt", secret).c_str(), 64));
  reader.setCipherLevel(2);
  KoSubString line;
  ASSERT_EQ(KoStatusOk, reader.getNextNonBlankLine(line));
  EXPECT_EQ("select 1\r\n", str(line));
  EXPECT_EQ(8u, reader.getLineStart());
  ASSERT_EQ(KoStatusOk, reader.getNextNonBlankLine(line));
  EXPECT_EQ(1u, reader.isEndOfFile());
  EXPECT_EQ(0u, line.getLength());
}

TEST(KoFileByLineTest, OpenFailuresReportAndLeakNothing) {
  TestDir dir;
  std::string name = dir.write("f.txt", lineNumbers(3));
  KoErrorList errors(nullptr, 0);
  ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&errors));
  {
    KoFileByLine reader;
    // A missing file fails with an error number and leaves the reader closed; capacity 4 is
    // refused as an invalid parameter, while 8 is accepted by the other tests.
    EXPECT_EQ(KoStatusFailed, reader.openFile(dir.path("missing.txt").c_str(), 64));
    EXPECT_NE(0, KoErrorKeeper::getLastErrorNumber());
    EXPECT_FALSE(reader.isOpen());
    KoErrorKeeper::clearLastError();
    EXPECT_EQ(KoStatusFailed, reader.openFile(name.c_str(), 4));
    EXPECT_EQ(kMsgInvalidParameter, KoErrorKeeper::getLastErrorNumber());
  }
  KoErrorKeeper::giveUpErrorList();
  // Each run builds its own reader and returns whether the open succeeded.
  walkMemoryFaults([&] {
    KoFileByLine reader;
    return reader.openFile(name.c_str(), 64) == KoStatusOk;
  });
  // Capacity 8 on the 15-byte file makes the reader go to the disk more than once, so open and
  // read faults land at different steps. The four calls read L00, L01, L02 and the end line;
  // KoStatus is zero on success, so any nonzero status ends the run.
  walkIoFaults(KoTestIoOpen | KoTestIoRead, 0, [&] {
    KoFileByLine reader;
    if (reader.openFile(name.c_str(), 8)) return false;
    for (int i = 0; i < 4; ++i) {
      KoSubString line;
      if (reader.getNextLine(line)) return false;
    }
    return true;
  });
}

// A failed read leaves the reader where it was: after the fault the same line comes.
TEST(KoFileByLineTest, AFailedReadCanBeRetried) {
  // The armed read fails once and getNextLine fails with it; the failure leaves the position
  // unchanged, so once the hook is cleared the next call still returns L01.
  TestDir dir;
  KoFileByLine reader;
  ASSERT_EQ(KoStatusOk, reader.openFile(dir.write("f.txt", lineNumbers(10)).c_str(), 8));
  KoSubString line;
  ASSERT_EQ(KoStatusOk, reader.getNextLine(line));
  koTestFailIo(KoTestIoRead, 1);
  EXPECT_EQ(KoStatusFailed, reader.getNextLine(line));
  koTestFailIo(0, 0);
  ASSERT_EQ(KoStatusOk, reader.getNextLine(line));
  EXPECT_EQ("L01\r\n", str(line));
}

}  // namespace
