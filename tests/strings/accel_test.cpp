/*
 * Tests the accelerator helpers. makeDialogText formats a text and puts the first marker before a
 * character that the used bitmap does not hold yet, and setAcceleratorKey records the key a text
 * already marks. SetUp sets the markers to "&" and TearDown clears them, so no test passes its
 * setting on to the next. Each fixture has a single bitmap, so the texts made within one test
 * compete for keys in order. Every test runs once per code page, and dbcs() selects the
 * expectation wherever a byte is a lead byte.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ko/accel.h"
#include "strings/strtest.h"
#include "support/codepage.h"

namespace {

// One bit per byte value, bit c&7 of byte c>>3; for example 'o' (0x6F) is bit 7 of byte 13.
bool marked(const unsigned char* used, unsigned char c) { return (used[c >> 3] >> (c & 7)) & 1; }

class AccelTest : public CodePageTest {
 protected:
  void SetUp() override {
    CodePageTest::SetUp();
    setAcceleratorMarkers(U("&"));
  }
  void TearDown() override {
    setAcceleratorMarkers(nullptr);
    CodePageTest::TearDown();
  }
  // Formats and marks text in a buffer of size bytes.
  std::string make(const char* text, const char* arg = nullptr, uint32_t size = 64) {
    // Eight 0x7F canaries follow the size bytes that makeDialogText may use, so any write past
    // that room fails the loop below.
    std::string buf(size + 8, '\x7F');
    std::memcpy(&buf[0], text, std::strlen(text) + 1);
    makeDialogText(used, W(&buf[0]), size, U(arg));
    for (size_t i = size; i < buf.size(); ++i) EXPECT_EQ('\x7F', buf[i]) << "wrote past the text's room";
    // c_str() cuts at the terminator, so the canaries are left out of the result.
    return std::string(buf.c_str());
  }
  unsigned char used[kAcceleratorSetBytes] = {0};
};
KO_CODE_PAGE_TESTS(AccelTest);

TEST_P(AccelTest, MarkersAreTheHostsSetting) {
  unsigned char buf[kMaxAcceleratorMarkers + 1];
  getMenuAccelerator(buf);
  EXPECT_EQ("&", S(buf));
  setAcceleratorMarkers(U("~&abcdefghij"));
  getMenuAccelerator(buf);
  EXPECT_EQ("~&abcde", S(buf)) << "at most seven are kept";
  setAcceleratorMarkers(nullptr);
  getMenuAccelerator(buf);
  EXPECT_EQ("", S(buf));
  // Without markers nothing is marked and nothing is inserted.
  EXPECT_EQ("Open", make("Open"));
  setAcceleratorKey(used, U("&Open"));
  for (unsigned char b : used) EXPECT_EQ(0, b);
}

TEST_P(AccelTest, EachTextGetsAFreeKey) {
  EXPECT_EQ("&Open", make("Open"));
  EXPECT_TRUE(marked(used, 'o'));
  EXPECT_EQ("O&ptions", make("Options"));
  EXPECT_EQ("  &Save", make("  Save")) << "blanks are skipped";
  EXPECT_EQ("E&xit", make("E&xit")) << "a text with a marker keeps it";
  EXPECT_TRUE(marked(used, 'x'));
  EXPECT_EQ("&Close sales", make("Close %s", "sales"));
  EXPECT_EQ("&100% done", make("100%% done", "x"));
  EXPECT_EQ("&50%% %d", make("50%% %d")) << "without an argument the text stays as it is";
  // Every character taken: the marker goes in front.
  EXPECT_EQ("&ops", make("ops"));
  EXPECT_EQ("&", make(""));
}

TEST_P(AccelTest, TextKeepsToItsRoom) {
  // A room of 8 holds seven characters and the terminator, so "abcxyzuvw" is cut to "abcxyzu" and
  // no byte is left for the marker.
  EXPECT_EQ("abcxyzu", make("abc%s", "xyzuvw", 8)) << "cut to the room, no room for a marker";
  // Six characters, the marker and the terminator need exactly 8 bytes.
  EXPECT_EQ("&abcdef", make("abcdef", nullptr, 8));
  std::string longArg(3000, 'q');
  std::string made = make("%s", longArg.c_str(), 5000);
  EXPECT_EQ(1023u, made.size()) << "at most 1023 characters, as the system's formatter";
}

TEST_P(AccelTest, DoubleByteSpaceIsABlankAndKeysStepByCharacter) {
  std::string made = make("\x81\x40Go");
  EXPECT_EQ(dbcs() ? "\x81\x40&Go" : "&\x81\x40Go", made);
  // The marker byte as a trail byte is no marker on 932.
  setAcceleratorMarkers(U("\x5C"));
  unsigned char fresh[kAcceleratorSetBytes] = {0};
  // On 932, 0x83 is a lead byte, so the first 0x5C is its trail byte and the second one marks 'y';
  // on 1252 the first 0x5C marks 'z'.
  setAcceleratorKey(fresh, U("\x83\x5Cz\x5Cy"));
  EXPECT_EQ(!dbcs(), marked(fresh, 'z'));
  EXPECT_EQ(dbcs(), marked(fresh, 'y'));
}

}  // namespace
