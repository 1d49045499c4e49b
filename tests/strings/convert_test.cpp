/*
 * Tests the convert overloads that turn numbers into decimal text and text into numbers of several
 * widths, along with isTrueStr. Most tests are table driven: each row goes through convert, then
 * the test checks the return value, the written text or output variable, and the message that
 * takeReport captured after koTestClearLastMessage. Every failing parse must leave its output
 * variable as it was, and sentinel values detect any change. A fixture registered with
 * KO_CODE_PAGE_TESTS reruns one blank-handling case on each code page, using dbcs() to choose the
 * expected result.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ko/convert.h"
#include "ko/messages.h"
#include "strings/strtest.h"
#include "support/codepage.h"

namespace {

TEST(ConvertTest, NumbersToText) {
  unsigned char buf[16];
  // For numbers the return value is the count of characters written, and S(buf) reads them back
  // for comparison.
  EXPECT_EQ(1, convert(buf, 0u));
  EXPECT_EQ("0", S(buf));
  EXPECT_EQ(10, convert(buf, 4294967295u));
  EXPECT_EQ("4294967295", S(buf));
  // INT32_MIN selects the signed overload. Its 11 characters include the minus sign, and its
  // magnitude 2147483648 has no positive int32 counterpart, so this row checks the edge of
  // negation.
  EXPECT_EQ(11, convert(buf, INT32_MIN));
  EXPECT_EQ("-2147483648", S(buf));
  EXPECT_EQ(2, convert(buf, -7));
  EXPECT_EQ("-7", S(buf));
}

TEST(ConvertTest, FixedWidthField) {
  // Each row gives a field width, a value, a nonzero left to align left instead of right, the
  // exact field text, and the returned digit count. The value 123456 needs six digits, so in width
  // 5 it becomes four stars and a blank and returns 0. A zero value fills the field with blanks
  // and also returns 0. Width 12 with the ten digits of 4294967295 leaves two leading blanks.
  struct Case {
    uint16_t width;
    uint32_t value;
    uint16_t left;
    const char* text;
    uint16_t digits;
  } cases[] = {
      {5, 42, 0, "   42", 2},
      {5, 42, 1, "42   ", 2},
      {5, 123456, 0, "**** ", 0},
      {5, 99999, 0, "99999", 5},
      {5, 100000, 1, "**** ", 0},
      {5, 0, 0, "     ", 0},
      {5, 0, 1, "     ", 0},
      {5, 1002, 0, " 1002", 4},
      {12, 42, 0, "          42", 2},
      {12, 42, 1, "42          ", 2},
      {12, 4294967295u, 0, "  4294967295", 10},
      {10, 4294967295u, 0, "4294967295", 10},
      {1, 7, 0, "7", 1},
      {1, 12, 0, " ", 0},
      {0, 12, 0, "", 0},
  };
  for (const Case& c : cases) {
    unsigned char buf[32];
    // Filling the buffer with 'x' first makes any write beyond the field visible. The check below
    // lets a terminator sit at buf[width] but requires the byte after it to be untouched.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(c.digits, convert(buf, c.width, c.value, c.left)) << c.width << " " << c.value;
    EXPECT_EQ(c.text, S(buf)) << c.width << " " << c.value;
    EXPECT_EQ('x', buf[c.width + 1]) << "writes past the field";
  }
}

TEST(ConvertTest, TextToUnsignedLong) {
  // A message of 0 means the text must convert. Leading and trailing blanks and any number of plus
  // signs are accepted, even mixed with blanks. Empty or sign-only text converts to 0. A minus
  // sign is an invalid character for this unsigned form. The reported parameter starts after the
  // leading blanks and signs: "  +12 3" reports "12 3".
  struct Case {
    const char* text;
    uint32_t value;
    uint32_t message;  // 0: converts
    const char* param;
  } cases[] = {
      {"  +42  ", 42, 0, ""},
      {"4294967295", 4294967295u, 0, ""},
      {"4294967296", 0, kMsgNumberTooLarge, "4294967296"},
      {"42949672950", 0, kMsgNumberTooLarge, "42949672950"},
      {"12a", 0, kMsgInvalidNumberChar, "12a"},
      {"  +12 3", 0, kMsgInvalidNumberChar, "12 3"},
      {"", 0, 0, ""},
      {"   ", 0, 0, ""},
      {"+ +\t+", 0, 0, ""},
      {"-1", 0, kMsgInvalidNumberChar, "-1"},
      {"0042", 42, 0, ""},
      {"\t\r\n7\n", 7, 0, ""},
      {"12+", 0, kMsgInvalidNumberChar, "12+"},
  };
  for (const Case& c : cases) {
    koTestClearLastMessage();
    // 12345 is a sentinel that no failing row produces, so any write to out on failure shows up.
    uint32_t out = 12345;
    KoStatus st = convert(U(c.text), &out);
    // takeReport returns the id and text of the last reported message, and the success branch
    // expects id 0 there.
    Reported r = takeReport();
    if (c.message) {
      EXPECT_EQ(KoStatusFailed, st) << c.text;
      EXPECT_EQ(12345u, out) << "output changed on failure: " << c.text;
      EXPECT_EQ(c.message, r.id) << c.text;
      EXPECT_EQ(c.param, r.text) << c.text;
    } else {
      EXPECT_EQ(KoStatusOk, st) << c.text;
      EXPECT_EQ(c.value, out) << c.text;
      EXPECT_EQ(0u, r.id) << c.text;
    }
  }
}

TEST(ConvertTest, SignedAndNarrowRanges) {
  struct Case {
    const char* text;
    int64_t value;
    uint32_t message;
  };
  // check runs each row through parse, which writes the parsed value widened to int64_t and says
  // whether the target variable changed. Only failing rows look at changed, because the target
  // must stay at its sentinel.
  auto check = [](const char* what, const Case* cases, size_t n, auto parse) {
    for (size_t i = 0; i < n; ++i) {
      const Case& c = cases[i];
      koTestClearLastMessage();
      int64_t out = 0;
      bool changed = false;
      KoStatus st = parse(c.text, &out, &changed);
      uint32_t id = takeReport().id;
      if (c.message) {
        EXPECT_EQ(KoStatusFailed, st) << what << " " << c.text;
        EXPECT_FALSE(changed) << what << " " << c.text;
        EXPECT_EQ(c.message, id) << what << " " << c.text;
      } else {
        EXPECT_EQ(KoStatusOk, st) << what << " " << c.text;
        EXPECT_EQ(c.value, out) << what << " " << c.text;
      }
    }
  };
  // via starts the target at a sentinel of the wanted type, so overload resolution picks the
  // convert for that width. A successful parse of 77 would show as unchanged, but no row with a
  // message expects 77.
  auto via = [](auto sentinel) {
    return [sentinel](const char* text, int64_t* out, bool* changed) {
      auto v = sentinel;
      KoStatus st = convert(U(text), &v);
      *changed = v != sentinel;
      *out = v;
      return st;
    };
  };
  // A minus may come before a plus ("-+5") and a blank may follow it ("- 5"), but a plus before a
  // minus or a doubled minus is invalid. A lone "-" converts to 0, and "-4294967296" is reported
  // as too large rather than invalid.
  const Case longs[] = {{"-2147483648", INT32_MIN, 0},          {"2147483647", INT32_MAX, 0},
                        {"2147483648", 0, kMsgNumberTooLarge},  {"-2147483649", 0, kMsgNumberTooLarge},
                        {" - 5", -5, 0},                        {"-+5", -5, 0},
                        {"+-5", 0, kMsgInvalidNumberChar},      {"-", 0, 0},
                        {"--5", 0, kMsgInvalidNumberChar},      {"-4294967296", 0, kMsgNumberTooLarge}};
  check("long", longs, std::size(longs), via(int32_t{77}));
  const Case ushorts[] = {{"65535", 65535, 0}, {"65536", 0, kMsgNumberTooLarge}, {"x", 0, kMsgInvalidNumberChar}};
  check("unsigned short", ushorts, std::size(ushorts), via(uint16_t{77}));
  const Case shorts[] = {{"-32768", -32768, 0}, {"32767", 32767, 0},
                         {"32768", 0, kMsgNumberTooLarge}, {"-32769", 0, kMsgNumberTooLarge}};
  check("short", shorts, std::size(shorts), via(int16_t{77}));
  // " +0 " checks that blanks and a sign around a zero still convert to 0 within the narrowest
  // unsigned width.
  const Case uchars[] = {{"255", 255, 0}, {"256", 0, kMsgNumberTooLarge}, {" +0 ", 0, 0}};
  check("unsigned char", uchars, std::size(uchars), via(uint8_t{77}));
  const Case chars[] = {{"-128", -128, 0}, {"127", 127, 0},
                        {"128", 0, kMsgNumberTooLarge}, {"-129", 0, kMsgNumberTooLarge}};
  check("char", chars, std::size(chars), via(int8_t{77}));
}

TEST(ConvertTest, CountedFormsReadOnlyTheirBytes) {
  uint32_t u32 = 9;
  // The count limits the bytes read: 3 of "123456" gives 123, and 5 of "65535x" stops before the
  // 'x'.
  EXPECT_EQ(KoStatusOk, convert(U("123456"), 3, &u32));
  EXPECT_EQ(123u, u32);
  uint16_t u16 = 9;
  EXPECT_EQ(KoStatusOk, convert(U("65535x"), 5, &u16));
  EXPECT_EQ(65535u, u16);
  EXPECT_EQ(KoStatusFailed, convert(U("65536"), 5, &u16));
  EXPECT_EQ(2701u, takeReport().id);
  // A NUL among the bytes ends the text, as with a terminated copy.
  unsigned char withNul[] = {'4', '2', 0, 'x'};
  EXPECT_EQ(KoStatusOk, convert(withNul, 4, &u32));
  EXPECT_EQ(42u, u32);
  // Beyond the 79 bytes a local copy could hold: blanks in front still count as blanks.
  std::string wide(200, ' ');
  wide += "77";
  EXPECT_EQ(KoStatusOk, convert(U(wide.c_str()), static_cast<uint32_t>(wide.size()), &u32));
  EXPECT_EQ(77u, u32);
}

TEST(ConvertTest, IsTrueStr) {
  struct Case {
    const char* text;
    uint16_t value;
  } cases[] = {{"1", 1},   {"10", 1},   {"t", 1},  {"True", 1}, {"on", 1}, {"ON", 1}, {"oN", 1},
               {"o", 0},   {"off", 0},  {"0", 0},  {"yes", 0},  {"", 0},   {" 1", 0}, {"false", 0}};
  // The rows fit a check on the first character being '1' or 't' in either case, or the first two
  // being "on" in any case. That is why "10" and "True" count as true, while "o", "off", "yes" and
  // a leading blank do not. A null pointer gives 0.
  for (const Case& c : cases) EXPECT_EQ(c.value, isTrueStr(U(c.text))) << c.text;
  EXPECT_EQ(0, isTrueStr(nullptr));
}

}  // namespace

namespace {

class ConvertCodePageTest : public CodePageTest {};
// KO_CODE_PAGE_TESTS instantiates this fixture's TEST_P cases, and dbcs() inside each test tells
// which kind of code page the current run uses.
KO_CODE_PAGE_TESTS(ConvertCodePageTest);

TEST_P(ConvertCodePageTest, DoubleByteSpaceIsABlankOnlyWhereItIsACharacter) {
  uint32_t out = 0;
  koTestClearLastMessage();
  // On a double-byte page the byte pair on either side of +42 counts as a blank, so 42 converts.
  // On a single-byte page the first byte is an invalid number character, and the test expects
  // report id 2702.
  KoStatus st = convert(U("\x81\x40+42\x81\x40"), &out);
  if (dbcs()) {
    EXPECT_EQ(KoStatusOk, st);
    EXPECT_EQ(42u, out);
  } else {
    EXPECT_EQ(KoStatusFailed, st);
    EXPECT_EQ(2702u, takeReport().id);
  }
  // A lead byte cut off by the count is no blank, on any page.
  EXPECT_EQ(KoStatusFailed, convert(U("7\x81\x40"), 2, &out));
}

}  // namespace
