/*
 * Tests KoParamString, which fills numbered placeholders of the form %sN and %nN in a message text
 * with values streamed in by operator<<. Each value is counted whether or not its placeholder
 * exists. Value and stream map a table row to the overload under test, so one table covers texts,
 * null, views and numbers of each width. Other tests cover restarting the count, quoted
 * parameters, placeholders from the tenth value on, and the failure flag a failed allocation sets.
 * The last tests check that placeholders match only where a character starts on a double-byte
 * page.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ko/koparams.h"
#include "strings/strtest.h"
#include "support/codepage.h"
#include "support/faultwalk.h"

namespace {

// One value streamed into a parameter string.
struct Value {
  // kind chooses the operator<< overload. number holds the numeric value, or for View the count of
  // bytes taken from text.
  enum Kind { Text, Null, View, Unsigned, Signed, Wide, WideSigned } kind;
  const char* text;
  long long number;
};

void stream(KoParamString& s, const Value& v) {
  switch (v.kind) {
    case Value::Text:
      s << v.text;
      break;
    case Value::Null:
      s << static_cast<const unsigned char*>(nullptr);
      break;
    case Value::View:  // only the first `number` bytes, no terminator behind them
      s << KoSubString(U(v.text), static_cast<uint32_t>(v.number));
      break;
    case Value::Unsigned:
      s << static_cast<uint32_t>(v.number);
      break;
    case Value::Signed:
      s << static_cast<int32_t>(v.number);
      break;
    case Value::Wide:
      s << static_cast<unsigned long long>(v.number);
      break;
    case Value::WideSigned:
      s << v.number;
      break;
  }
}

std::string text(KoParamString& s) { return s.getText(); }

// Text values fill %sN and numbers fill %nN, so "%n1 %s1" with a text keeps %n1. A null value
// deletes its placeholder. The bytes of a value that was already inserted are never searched
// again.
TEST(ParamStringTest, ValuesFillTheirNumberedPlaceholders) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<Value> values;
    const char* expected;
  } cases[] = {
      {"two texts in order", "Cannot rename '%s1' to '%s2'.", {{Value::Text, "a.txt", 0}, {Value::Text, "b.txt", 0}},
       "Cannot rename 'a.txt' to 'b.txt'."},
      {"the first value fills %n1 wherever it stands", "Error parsing %s2 at offset %n1.",
       {{Value::Signed, nullptr, 17}, {Value::Text, "query", 0}}, "Error parsing query at offset 17."},
      {"every occurrence", "%s1 and %s1", {{Value::Text, "x", 0}}, "x and x"},
      {"kind must match the value", "%n1 %s1", {{Value::Text, "t", 0}}, "%n1 t"},
      {"negative", "[%n1]", {{Value::Signed, nullptr, -5}}, "[-5]"},
      {"largest unsigned", "[%n1]", {{Value::Unsigned, nullptr, 4294967295LL}}, "[4294967295]"},
      {"wider than 32 bits keeps its digits", "[%n1] [%n2]",
       {{Value::Wide, nullptr, 5000000000LL}, {Value::WideSigned, nullptr, -5000000000LL}}, "[5000000000] [-5000000000]"},
      {"a view of part of a text", "<%s1>", {{Value::View, "abcdef", 3}}, "<abc>"},
      {"null deletes the placeholder", "a%s1b", {{Value::Null, nullptr, 0}}, "ab"},
      {"missing placeholder uses up its number", "only %s2", {{Value::Text, "lost", 0}, {Value::Text, "two", 0}},
       "only two"},
      {"unfilled placeholders stay", "%s1 %s2 %n3", {{Value::Text, "one", 0}}, "one %s2 %n3"},
      {"a value reading like a later placeholder stays as it is", "'%s1' to '%s2'",
       {{Value::Text, "a%s2b", 0}, {Value::Text, "c", 0}}, "'a%s2b' to 'c'"},
      {"a value with its own number's placeholder", "%s1 %s1", {{Value::Text, "<%s1>", 0}}, "<%s1> <%s1>"},
      {"a placeholder made of text and value is none", "%s%n1 %s2",
       {{Value::Unsigned, nullptr, 2}, {Value::Text, "v", 0}}, "%s2 v"},
      {"plain %s marks are not placeholders", "%s Additional Information %s.", {{Value::Text, "x", 0}},
       "%s Additional Information %s."},
  };
  for (const Case& c : cases) {
    KoParamString s;
    ASSERT_EQ(KoStatusOk, s.initialize(c.text));
    for (const Value& v : c.values) stream(s, v);
    EXPECT_EQ(c.expected, text(s)) << c.name;
    // getParamCount equals the number of values streamed, including values whose placeholder is
    // missing.
    EXPECT_EQ(c.values.size(), s.getParamCount()) << c.name;
    EXPECT_FALSE(s.hasFailed()) << c.name;
  }
}

TEST(ParamStringTest, FromTheTenthValueThePlaceholderCarriesAnX) {
  KoParamString s;
  ASSERT_EQ(KoStatusOk, s.initialize("%s1|%s9|%sx10|%nx11|%s10"));
  const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  for (const char* n : names) s << n;
  // 11 is the eleventh value, an int, and it fills %nx11.
  s << 11;
  EXPECT_EQ("a|i|j|11|a0", text(s)) << "%s10 begins with %s1, which the first value filled";
  EXPECT_EQ(11, s.getParamCount());
}

TEST(ParamStringTest, QuotedParameterDoublesInnerQuotes) {
  KoParamString s;
  ASSERT_EQ(KoStatusOk, s.initialize("Name %s1 is taken"));
  // A quoted parameter uses up one value number, like a streamed value.
  EXPECT_EQ(KoStatusOk, s.setQuotedParam("it's", '\''));
  EXPECT_EQ("Name 'it''s' is taken", text(s));
  EXPECT_EQ(1, s.getParamCount());
}

TEST(ParamStringTest, InitializeStartsCountingAgain) {
  KoParamString s;
  ASSERT_EQ(KoStatusOk, s.initialize("%s1"));
  s << "x";
  // The counted form takes only the 7 bytes given and starts the value count again at 0.
  ASSERT_EQ(KoStatusOk, s.initialize(U("%s1 %s2"), 7));
  EXPECT_EQ(0, s.getParamCount());
  s << "again";
  EXPECT_EQ("again %s2", text(s));
  // Text taken from the string itself survives its replacement.
  ASSERT_EQ(KoStatusOk, s.initialize(s.getData() + 6, 3));
  EXPECT_EQ("%s2", text(s));
}

TEST(ParamStringTest, RestartedCountFillsAppendedPlaceholders) {
  KoParamString s;
  ASSERT_EQ(KoStatusOk, s.initialize("first %s1."));
  s << "a%s1";
  ASSERT_EQ(KoStatusOk, s.concat(" then %s1."));
  // restartParams numbers the next value 1 again, so "b" fills the %s1 appended by concat.
  s.restartParams();
  s << "b";
  EXPECT_EQ("first a%s1. then b.", text(s)) << "the filled value is not searched again";
}

TEST(ParamStringTest, FailedInitializeStopsTheChain) {
  KoParamString s;
  ASSERT_EQ(KoStatusOk, s.initialize("old %s1"));
  // The armed allocation failure makes this initialize fail, and the argument 0 disarms it
  // straight after.
  koTestFailMemory(1);
  EXPECT_EQ(KoStatusFailed, s.initialize("Cannot open file '%s1'."));
  koTestFailMemory(0);
  EXPECT_TRUE(s.hasFailed());
  s << "x" << 5;
  EXPECT_EQ(0, s.getParamCount());
  EXPECT_EQ(0u, s.getLength());
  ASSERT_EQ(KoStatusOk, s.initialize("%s1"));
  EXPECT_FALSE(s.hasFailed()) << "a good initialize clears the flag";
}

TEST(ParamStringTest, FillingWalksEveryAllocationFailure) {
  // No error list is installed here: the memory error has nowhere to go, and nothing leaks.
  walkMemoryFaults([] {
    KoParamString s;
    // A nonzero status is a failure, and the string's failure flag must then be set.
    if (s.initialize("Unable to load DLL %s1 because of %s2. (%n3)")) {
      EXPECT_TRUE(s.hasFailed());
      return false;
    }
    s << "kocore.dll";
    // afterFirst records the count after one value, so a later failure can be shown never to lower
    // it.
    uint16_t afterFirst = s.getParamCount();
    std::string firstStep = text(s);
    s << "a reason long enough to make the text grow beyond its first allocation" << 42u;
    if (s.hasFailed()) {
      // Filling stops where it failed: the first value went in whole or not at all, and
      // nothing later counted.
      EXPECT_TRUE(firstStep == "Unable to load DLL kocore.dll because of %s2. (%n3)" ||
                  firstStep == "Unable to load DLL %s1 because of %s2. (%n3)")
          << firstStep;
      EXPECT_GE(s.getParamCount(), afterFirst);
      uint16_t count = s.getParamCount();
      s << "more";
      EXPECT_EQ(count, s.getParamCount()) << "<< does nothing after a failure";
      return false;
    }
    EXPECT_EQ(
        "Unable to load DLL kocore.dll because of a reason long enough to make the text grow beyond its first "
        "allocation. (42)",
        text(s));
    return true;
  });
  walkMemoryFaults([] {
    KoParamString s;
    if (s.initialize("Name %s1 is taken")) return false;
    if (s.setQuotedParam("it's", '\'')) {
      EXPECT_TRUE(s.hasFailed());
      return false;
    }
    EXPECT_EQ("Name 'it''s' is taken", text(s));
    return true;
  });
}

class ParamStringCodePageTest : public CodePageTest {};
KO_CODE_PAGE_TESTS(ParamStringCodePageTest);

TEST_P(ParamStringCodePageTest, PlaceholdersCountOnlyWhereACharacterStarts) {
  KoParamString s;
  // Hiragana "a" (0x82 0xA0) is one character on code page 932, two on 1252: either way
  // the placeholder behind it starts a character.
  ASSERT_EQ(KoStatusOk, s.initialize("\x82\xa0%s1\x82\xa0"));
  s << "v";
  EXPECT_EQ("\x82\xa0v\x82\xa0", text(s));
  // Behind a lead byte the "%" is the second byte of a character on 932.
  ASSERT_EQ(KoStatusOk, s.initialize("\x81%s1"));
  s << "v";
  // On a double-byte page 0x81 is a lead byte and swallows the '%', so the placeholder stays. On a
  // single-byte page it is filled.
  EXPECT_EQ(dbcs() ? "\x81%s1" : "\x81v", text(s));
}

TEST_P(ParamStringCodePageTest, QuotedParameterKeepsDoubleByteCharactersWhole) {
  KoParamString s;
  // 0x95 0x5C is one character on 932 whose second byte is the quote byte "\".
  ASSERT_EQ(KoStatusOk, s.initialize("[%s1]"));
  ASSERT_EQ(KoStatusOk, s.setQuotedParam("\x95\x5c", '\\'));
  // On a double-byte page the pair is one character and only the outer quotes are added. On a
  // single-byte page the second byte is a lone backslash and is doubled.
  EXPECT_EQ(dbcs() ? "[\\\x95\x5c\\]" : "[\\\x95\\\\\\]", text(s));
}

}  // namespace
