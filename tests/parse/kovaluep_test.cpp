#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ko/koerror.h"
#include "ko/kovaluep.h"
#include "support/codepage.h"
#include "support/errorlist.h"
#include "support/faultwalk.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string str(const KoSubString* s) {
  return s ? std::string(reinterpret_cast<const char*>(s->getData()), s->getLength()) : std::string("<null>");
}

KoSubString view(const std::string& s) {
  return KoSubString(reinterpret_cast<const unsigned char*>(s.data()), static_cast<uint32_t>(s.size()));
}

// The attributes in order, with their values.
Pairs contents(KoValueParser& p) {
  Pairs out;
  for (uint32_t i = 0; i < p.getAttributeCount(); ++i) {
    KoSubString* key = p.getAttributeKey(static_cast<uint16_t>(i));
    out.emplace_back(str(key), str(p.getAttributeValue(key)));
  }
  return out;
}

std::string built(const KoValueParser& p) {
  KoString out;
  EXPECT_EQ(KoStatusOk, p.buildString(&out));
  return str(&out);
}

// The test's error list collects every record.
struct ErrorList : ScopedErrorList {
  ErrorList() : ScopedErrorList(1) {}
};

struct ParseCase {
  const char* text;
  KoStatus status;
  Pairs attributes;
};

// What initialize makes of a text: the attributes it keeps, and whether it fails. On a
// failure the attributes read before it stay.
TEST(KoValueParserRead, AttributesOfEachText) {
  const ParseCase cases[] = {
      {"DSN=a;;UID=b;", KoStatusOk, {{"DSN", "a"}, {"UID", "b"}}},
      {"DSN = a", KoStatusOk, {{"DSN", "a"}}},
      {"Data Source=x", KoStatusOk, {{"Data Source", "x"}}},
      {"Data   Source =x", KoStatusOk, {{"Data   Source", "x"}}},
      {"Note='a;b'", KoStatusOk, {{"Note", "'a;b'"}}},
      {"DRIVER=x;Driver=y", KoStatusOk, {{"DRIVER", "x"}}},
      {"ODBC;DSN=a", KoStatusOk, {{"DSN", "a"}}},
      {"ODBC=1", KoStatusFailed, {}},
      {"", KoStatusOk, {}},
      {" ; ;  ", KoStatusOk, {}},
      {"A=;B=1", KoStatusOk, {{"A", ""}, {"B", "1"}}},
      {"A=", KoStatusOk, {{"A", ""}}},
      {"A=  x  y  ;B=1", KoStatusOk, {{"A", "x  y"}, {"B", "1"}}},
      {"A=1 B=2", KoStatusOk, {{"A", "1 B=2"}}},
      {"A==b;C=>d;E=*f", KoStatusOk, {{"A", "=b"}, {"C", ">d"}, {"E", "*f"}}},
      // A quote protects the separator until its own character closes it; the other quote
      // characters are plain bytes inside it.
      {"A='\"';B=c", KoStatusOk, {{"A", "'\"'"}, {"B", "c"}}},
      {"A=\"it's;x\";B=c", KoStatusOk, {{"A", "\"it's;x\""}, {"B", "c"}}},
      {"A=`x;'y`;B=c", KoStatusOk, {{"A", "`x;'y`"}, {"B", "c"}}},
      {"A='it''s;x';B=c", KoStatusOk, {{"A", "'it''s;x'"}, {"B", "c"}}},
      {"A=x'y;z'w;B=c", KoStatusOk, {{"A", "x'y;z'w"}, {"B", "c"}}},
      // ODBC's braces: separators and quotes inside are plain, "}}" is a brace.
      {"DRIVER={My Driver};PWD={a;b}", KoStatusOk, {{"DRIVER", "{My Driver}"}, {"PWD", "{a;b}"}}},
      {"PWD={it's};UID=u", KoStatusOk, {{"PWD", "{it's}"}, {"UID", "u"}}},
      {"PWD={a}};b};UID=u", KoStatusOk, {{"PWD", "{a}};b}"}, {"UID", "u"}}},
      {"PWD= {x} ;UID=u", KoStatusOk, {{"PWD", "{x}"}, {"UID", "u"}}},
      {"A=x{y;B=1", KoStatusOk, {{"A", "x{y"}, {"B", "1"}}},
      // Failures, keeping what was read before them.
      {"=a", KoStatusFailed, {}},
      {"DSN=a;X;UID=b", KoStatusFailed, {{"DSN", "a"}}},
      {"DSN=a;1=2", KoStatusFailed, {{"DSN", "a"}}},
      {"DSN=a;'k'=2", KoStatusFailed, {{"DSN", "a"}}},
      {"DSN=a;DSN=b", KoStatusFailed, {{"DSN", "a"}}},
      {"DSN=a;B", KoStatusFailed, {{"DSN", "a"}}},
      // A quote or brace that never closes would swallow the attributes behind it.
      {"DSN=a;PWD='x;UID=admin", KoStatusFailed, {{"DSN", "a"}}},
      {"DSN=a;PWD=x\"y;UID=admin", KoStatusFailed, {{"DSN", "a"}}},
      {"DSN=a;PWD={x;UID=admin", KoStatusFailed, {{"DSN", "a"}}},
      {"DSN=a;PWD={x}};UID=admin}}", KoStatusFailed, {{"DSN", "a"}}},
      {"DSN=a;PWD={x}'y;UID=admin", KoStatusFailed, {{"DSN", "a"}}},
  };
  for (const ParseCase& c : cases) {
    ErrorList errors;
    std::string text = c.text;
    KoSubString t = view(text);
    KoValueParser p(&t, ';');
    EXPECT_EQ(c.status, p.initialize()) << c.text;
    EXPECT_EQ(c.attributes, contents(p)) << c.text;
    EXPECT_EQ(c.status == KoStatusOk ? 0u : 1u, errors.texts().size()) << c.text;
  }
}

TEST(KoValueParserRead, OtherSeparatorAndLookupsIgnoreCase) {
  ErrorList errors;
  std::string text = "Data Source=x, uid = me ,Pwd={a,b}";
  KoSubString t = view(text);
  KoValueParser p(&t, ',', "the attributes");
  ASSERT_EQ(KoStatusOk, p.initialize());
  EXPECT_EQ("x", str(p.getAttributeValue("data source")));
  EXPECT_EQ("me", str(p.getAttributeValue("UID")));
  EXPECT_EQ("{a,b}", str(p.getAttributeValue("PWD")));
  EXPECT_EQ(nullptr, p.getAttributeValue("Data"));
  EXPECT_EQ(nullptr, p.getAttributeValue(static_cast<const char*>(nullptr)));
  EXPECT_EQ(1u, p.isAttributeValue("DATA SOURCE"));
  EXPECT_EQ(0u, p.isAttributeValue("DSN"));
  EXPECT_EQ("Data Source=x,uid=me,Pwd={a,b}", built(p));
  // A second initialize reads the text afresh instead of finding every key twice.
  ASSERT_EQ(KoStatusOk, p.initialize());
  EXPECT_EQ(3u, p.getAttributeCount());
}

struct MessageCase {
  const char* text;
  const char* name;
  const char* message;
};

// The records carry offsets and keys, byte for byte the catalogue's texts.
TEST(KoValueParserErrors, MessagesCarryOffsetsAndKeys) {
  const MessageCase cases[] = {
      {"DSN=a;DSN=b", nullptr, "Error parsing connect string at offset 9.  Attribute 'DSN' specified more than once."},
      {"DSN=a;dsn  =b", nullptr,
       "Error parsing connect string at offset 11.  Attribute 'dsn' specified more than once."},
      {"DSN=a;DSN=b", "my query", "Error parsing my query at offset 9. Attribute 'DSN' specified more than once."},
      {"=a", nullptr, "Error parsing connect string at offset 0. "},
      {"DSN=a;X;UID=b", nullptr, "Error parsing connect string at offset 7. "},
      {"ODBC=1", "the query", "Error parsing the query at offset 4."},
      {"DSN=a;PWD= 'x;UID=admin", nullptr, "Error parsing connect string at offset 11. "},
      {"DSN=a;PWD={x;UID=admin", nullptr, "Error parsing connect string at offset 10. "},
  };
  for (const MessageCase& c : cases) {
    ErrorList errors;
    std::string text = c.text;
    KoSubString t = view(text);
    KoValueParser p(&t, ';', c.name);
    EXPECT_EQ(KoStatusFailed, p.initialize()) << c.text;
    EXPECT_EQ(std::vector<std::string>{c.message}, errors.texts()) << c.text;
    EXPECT_EQ(c.name ? 2705u : 2704u, errors.lastNumber());
  }
}

// Without collect-all the first error wins and the parse error is dropped; its appended
// text must not land on the earlier, unrelated record.
TEST(KoValueParserErrors, AnEarlierErrorKeepsItsText) {
  KoErrorList list(nullptr, 0);
  ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&list));
  errAddError(kMsgIniNotOpen);  // "Initialization file is not open."
  std::string dup = "DSN=a;DSN=b", both = "PWD=x;Password=y";
  KoSubString t1 = view(dup), t2 = view(both);
  KoValueParser p1(&t1, ';'), p2(&t2, ';');
  EXPECT_EQ(KoStatusFailed, p1.initialize());
  ASSERT_EQ(KoStatusOk, p2.initialize());
  KoSubString* value = nullptr;
  EXPECT_EQ(KoStatusFailed, p2.getAttributeValue("PWD", "Password", value));
  ASSERT_EQ(1u, list.getErrorCount());
  EXPECT_STREQ("Initialization file is not open.", list.getLastError()->getErrorText());
  KoErrorKeeper::giveUpErrorList();
}

// Connection strings carry passwords: whatever goes wrong, no record quotes a value.
TEST(KoValueParserErrors, NoRecordQuotesAValue) {
  const char* texts[] = {
      "PWD=s3cr3t;PWD=s3cr3t", "PWD=s3cr3t;X", "PWD=s3cr3t;=s3cr3t", "PWD='s3cr3t';UID=u;UID=s3cr3t",
      "Password=s3cr3t s3cr3t;1", "PWD='s3cr3t;UID=u", "PWD={s3cr3t;UID=u",
  };
  for (const char* text : texts) {
    ErrorList errors;
    std::string s = text;
    KoSubString t = view(s);
    KoValueParser p(&t, ';');
    EXPECT_EQ(KoStatusFailed, p.initialize()) << text;
    std::vector<std::string> records = errors.texts();
    EXPECT_EQ(1u, records.size()) << text;
    for (const std::string& r : records) EXPECT_EQ(std::string::npos, r.find("s3cr3t")) << r;
  }
  ErrorList errors;
  std::string s = "PWD=s3cr3t;Password=s3cr3t";
  KoSubString t = view(s);
  KoValueParser p(&t, ';');
  ASSERT_EQ(KoStatusOk, p.initialize());
  KoSubString* value = nullptr;
  EXPECT_EQ(KoStatusFailed, p.getAttributeValue("PWD", "Password", value));
  EXPECT_EQ(nullptr, value);
  EXPECT_EQ(std::vector<std::string>{"Error parsing connect string at offset 26.  Attribute specified twice using "
                                     "keywords 'PWD' and 'Password'."},
            errors.texts());
}

TEST(KoValueParserLookup, KeyOrAliasGivesTheValueThatIsThere) {
  ErrorList errors;
  std::string s = "DSN=a;Database=b;UID=u";
  KoSubString t = view(s);
  KoValueParser p(&t, ';');
  ASSERT_EQ(KoStatusOk, p.initialize());
  KoSubString* value = nullptr;
  ASSERT_EQ(KoStatusOk, p.getAttributeValue("UID", "User", value));
  EXPECT_EQ("u", str(value));
  ASSERT_EQ(KoStatusOk, p.getAttributeValue("User ID", "uid", value));
  EXPECT_EQ("u", str(value));
  ASSERT_EQ(KoStatusOk, p.getAttributeValue("PWD", "Password", value));
  EXPECT_EQ(nullptr, value);
  EXPECT_TRUE(errors.texts().empty());
  EXPECT_EQ(KoStatusFailed, p.getAttributeValue("DSN", "DATABASE", value));
  EXPECT_EQ(std::vector<std::string>{"Error parsing connect string at offset 22.  Attribute specified twice using "
                                     "keywords 'DSN' and 'DATABASE'."},
            errors.texts());
}

std::vector<std::string> unused(KoValueParser& p) {
  std::vector<std::string> out;
  while (KoSubString* k = p.getUnusedAttribute()) out.push_back(str(k));
  return out;
}

// More than eight attributes, so the marks span several bytes.
TEST(KoValueParserUsed, MarksFollowLookupsRemovalsAndResets) {
  ErrorList errors;
  std::string s;
  for (int i = 0; i < 20; ++i) s += "K" + std::to_string(i) + "=" + std::to_string(i) + ";";
  KoSubString t = view(s);
  KoValueParser p(&t, ';');
  ASSERT_EQ(KoStatusOk, p.initialize());
  EXPECT_EQ(20u, p.getUnusedCount());
  for (int i : {0, 7, 8, 9, 16, 19}) ASSERT_NE(nullptr, p.getAttributeValue(("k" + std::to_string(i)).c_str()));
  EXPECT_EQ(1u, p.isAttributeValue("K1"));  // asking whether it exists does not mark it
  EXPECT_EQ(14u, p.getUnusedCount());
  EXPECT_EQ("K1", str(p.getUnusedAttribute()));
  EXPECT_EQ("K2", str(p.getUnusedAttribute()));
  // Removing an attribute takes its mark with it; the others keep theirs.
  p.removeAttribute("K8");
  p.removeAttribute("K2");  // behind the cursor: it does not skip anything
  EXPECT_EQ(13u, p.getUnusedCount());
  EXPECT_EQ((std::vector<std::string>{"K3", "K4", "K5", "K6", "K10", "K11", "K12", "K13", "K14", "K15", "K17",
                                      "K18"}),
            unused(p));
  // An added attribute is outside the marks until they are reset.
  ASSERT_EQ(KoStatusOk, p.addAttribute("New", "v"));
  EXPECT_NE(nullptr, p.getAttributeValue("NEW"));
  EXPECT_EQ(13u, p.getUnusedCount());
  ASSERT_EQ(KoStatusOk, p.resetUnused());
  EXPECT_EQ(19u, p.getUnusedCount());
  EXPECT_EQ("K0", str(p.getUnusedAttribute()));
  EXPECT_EQ(nullptr, p.getAttributeKey(19));
  EXPECT_EQ("New", str(p.getAttributeKey(18)));
}

TEST(KoValueParserWrite, AddReplaceRemoveAndBuild) {
  ErrorList errors;
  std::string s = "DSN=a;UID=b";
  KoSubString t = view(s);
  KoValueParser p(&t, ';');
  ASSERT_EQ(KoStatusOk, p.initialize());
  ASSERT_EQ(KoStatusOk, p.addAttribute("Note", "a;b", nullptr));
  EXPECT_EQ("DSN=a;UID=b;Note='a;b'", built(p));
  ASSERT_EQ(KoStatusOk, p.addAttribute("uid", "c"));  // replaced under its own spelling
  ASSERT_EQ(KoStatusOk, p.addAttribute("Database", "d", "dsn"));  // found by the alias
  ASSERT_EQ(KoStatusOk, p.addAttribute("PWD", "x", "Password"));  // neither: appended
  EXPECT_EQ("DSN=d;UID=c;Note='a;b';PWD=x", built(p));
  p.removeAttribute("note");
  p.removeAttribute("absent");
  EXPECT_EQ("DSN=d;UID=c;PWD=x", built(p));
  p.removeAttribute("DSN");
  p.removeAttribute("UID");
  p.removeAttribute("PWD");
  EXPECT_EQ("", built(p));
  EXPECT_TRUE(errors.texts().empty());
  // The string is emptied first, whatever it held.
  KoString out;
  ASSERT_EQ(KoStatusOk, out.initialize("old text"));
  ASSERT_EQ(KoStatusOk, p.addAttribute("A", "1"));
  ASSERT_EQ(KoStatusOk, p.buildString(&out));
  EXPECT_EQ("A=1", str(&out));
}

// Keys that would not read back as themselves are refused, so no key can smuggle in an
// attribute of its own.
TEST(KoValueParserWrite, KeysThatWouldNotReadBackAreRefused) {
  const char* keys[] = {"", "PWD;X", "A=B", " A", "A ", "1A", "ODBC", "odbc", "A-B", "'A'"};
  for (const char* key : keys) {
    ErrorList errors;
    KoValueParser p(nullptr, ';');
    ASSERT_EQ(KoStatusOk, p.initialize());
    EXPECT_EQ(KoStatusFailed, p.addAttribute(key, "v")) << key;
    EXPECT_EQ(0u, p.getAttributeCount()) << key;
    EXPECT_EQ(2704u, errors.lastNumber()) << key;
  }
  ErrorList errors;
  KoValueParser p(nullptr, ';');
  for (const char* key : {"A", "Data Source", "Trusted_Connection", "_x1"}) EXPECT_EQ(KoStatusOk, p.addAttribute(key, "v")) << key;
  EXPECT_EQ(4u, p.getAttributeCount());
}

struct QuoteCase {
  const char* value;
  const char* stored;
};

// A value is quoted exactly when it would not read back as it is.
class KoValueParserQuote : public CodePageTest {};

TEST_P(KoValueParserQuote, ValuesAreQuotedWhenTheyWouldNotReadBack) {
  std::vector<QuoteCase> cases = {
      {"plain", "plain"},
      {"", ""},
      {"a;b", "'a;b'"},
      {"it's", "'it''s'"},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it`s", "'it`s'"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"in side", "in side"},
      {"\t", "'\t'"},
      {"a=b", "a=b"},
      {"=x", "=x"},
      {"{a;b}", "{a;b}"},
      {"{it's}", "{it's}"},
      {"{a}};b}", "{a}};b}"},
      {"{open", "'{open'"},
      {"{a}b", "'{a}b'"},
      {"x{y}", "x{y}"},
  };
  // 0x83 0x60 is one character on 932 (its trail byte is not a grave accent); on 1252 it
  // is two, the second one a quote character. A lead byte at the end would take the
  // separator for its trail byte: quoting drops it. 0x81 0x40 is a blank on 932.
  cases.push_back({"x\x83\x60", dbcs() ? "x\x83\x60" : "'x\x83\x60'"});
  cases.push_back({"\x83", dbcs() ? "''" : "\x83"});
  cases.push_back({"\x81\x40x", dbcs() ? "'\x81\x40x'" : "\x81\x40x"});
  for (const QuoteCase& c : cases) {
    ErrorList errors;
    KoValueParser p(nullptr, ';');
    ASSERT_EQ(KoStatusOk, p.addAttribute("K", c.value)) << c.value;
    EXPECT_EQ(c.stored, str(p.getAttributeValue("K"))) << c.value;
  }
}

// On 932 a key that ends in a lead byte would take the "=" for its trail byte.
TEST_P(KoValueParserQuote, KeyEndingInALeadByteIsRefusedOnDoubleBytePages) {
  ErrorList errors;
  KoValueParser p(nullptr, ';');
  EXPECT_EQ(dbcs() ? KoStatusFailed : KoStatusOk, p.addAttribute("Key\x83", "v"));
  EXPECT_EQ(dbcs() ? 0u : 1u, p.getAttributeCount());
  EXPECT_EQ(KoStatusOk, p.addAttribute("Key\x83\x4C", "v"));  // a whole character
  std::string text = built(p);
  KoSubString t = view(text);
  KoValueParser q(&t, ';');
  ASSERT_EQ(KoStatusOk, q.initialize()) << text;
  EXPECT_EQ(contents(p), contents(q));
}

// A lead byte that the end of the text cuts off is not part of the value on 932.
TEST_P(KoValueParserQuote, LeadByteCutOffAtTheEndIsDropped) {
  ErrorList errors;
  std::string s = "A=1;B=x\x83\x4Cy \x83";
  KoSubString t = view(s);
  KoValueParser p(&t, ';');
  ASSERT_EQ(KoStatusOk, p.initialize());
  EXPECT_EQ((Pairs{{"A", "1"}, {"B", dbcs() ? "x\x83\x4Cy" : "x\x83\x4Cy \x83"}}), contents(p));
  ASSERT_EQ(KoStatusOk, p.addAttribute("C", "2"));
  std::string text = built(p);
  t = view(text);
  KoValueParser q(&t, ';');
  ASSERT_EQ(KoStatusOk, q.initialize()) << text;
  EXPECT_EQ(contents(p), contents(q));
}

// Reading honours two-byte characters: on 932 "\x83\x60" is one character and the
// separator after it ends the value; on 1252 its second byte opens a quote, which here
// never closes.
TEST_P(KoValueParserQuote, TrailBytesAreNeitherQuotesNorSeparators) {
  ErrorList errors;
  std::string s = "A=x\x83\x60;B=1";
  KoSubString t = view(s);
  KoValueParser p(&t, ';');
  EXPECT_EQ(dbcs() ? KoStatusOk : KoStatusFailed, p.initialize());
  EXPECT_EQ(dbcs() ? (Pairs{{"A", "x\x83\x60"}, {"B", "1"}}) : Pairs{}, contents(p));
  std::string closed = "A=x\x83\x60;B=1`;C=2";
  t = view(closed);
  KoValueParser q(&t, ';');
  EXPECT_EQ(dbcs() ? KoStatusFailed : KoStatusOk, q.initialize());
  EXPECT_EQ(dbcs() ? (Pairs{{"A", "x\x83\x60"}}) : (Pairs{{"A", "x\x83`;B=1`"}, {"C", "2"}}), contents(q));
}

// Whatever values a list is built from, building the string and reading it afresh gives
// the same keys and values: separators, quotes of all three kinds, braces, "=", blanks,
// two-byte characters and empty values included.
TEST_P(KoValueParserQuote, BuiltStringsReadBackTheSame) {
  const std::vector<std::string> pieces = {"a", "Z", "9", ";", "'", "\"", "`", "{", "}", "}}", "=", " ", "  ",
                                           "\t", "\x83\x60", "\x82\x7B", "\x81\x40", "\x83", "==", "x y", ""};
  const std::vector<std::string> keys = {"DSN", "UID", "PWD", "Data Source", "Driver", "K_1", "x"};
  std::mt19937 rng(20240607);
  for (int round = 0; round < 400; ++round) {
    ErrorList errors;
    KoValueParser writer(nullptr, ';');
    int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      std::string value;
      int parts = static_cast<int>(rng() % 5);
      if (rng() % 4 == 0) value = "{";
      for (int j = 0; j < parts; ++j) value += pieces[rng() % pieces.size()];
      if (value[0] == '{' && rng() % 2) value += "}";
      ASSERT_EQ(KoStatusOk, writer.addAttribute(keys[rng() % keys.size()].c_str(), value.c_str()));
    }
    std::string text = built(writer);
    KoSubString t = view(text);
    KoValueParser reader(&t, ';');
    ASSERT_EQ(KoStatusOk, reader.initialize()) << text;
    ASSERT_EQ(contents(writer), contents(reader)) << text;
  }
}
KO_CODE_PAGE_TESTS(KoValueParserQuote);

// Every allocation of initialize, buildString, addAttribute and resetUnused can fail: the
// operation reports it (the memory error), leaks nothing, and the parser stays usable.
// Long lists are looked up by a hash of the keys: thousands of attributes read in order,
// each found whatever its case, the repeated one caught at its own offset, and lookups still
// right after removals (which move the attributes behind them) and additions.
TEST(KoValueParserLong, ThousandsOfAttributesKeepOrderAndFindEachKey) {
  ErrorList errors;
  std::string s;
  for (int i = 0; i < 5000; ++i) s += "Attr" + std::to_string(i) + "=v" + std::to_string(i) + ";";
  KoSubString t = view(s);
  KoValueParser p(&t, ';');
  ASSERT_EQ(KoStatusOk, p.initialize());
  ASSERT_EQ(5000u, p.getAttributeCount());
  for (int i = 0; i < 5000; i += 7) {
    EXPECT_EQ("Attr" + std::to_string(i), str(p.getAttributeKey(static_cast<uint16_t>(i))));
    EXPECT_EQ("v" + std::to_string(i), str(p.getAttributeValue(("ATTR" + std::to_string(i)).c_str())));
  }
  EXPECT_EQ(nullptr, p.getAttributeValue("Attr5000"));
  EXPECT_EQ(0u, p.isAttributeValue("Attr"));
  for (int i = 4999; i >= 0; i -= 2) p.removeAttribute(("attr" + std::to_string(i)).c_str());
  ASSERT_EQ(2500u, p.getAttributeCount());
  for (int i = 0; i < 5000; ++i)
    EXPECT_EQ(i % 2 == 0 ? 1u : 0u, p.isAttributeValue(("Attr" + std::to_string(i)).c_str())) << i;
  EXPECT_EQ("Attr2", str(p.getAttributeKey(1)));
  ASSERT_EQ(KoStatusOk, p.addAttribute("attr3", "again"));
  ASSERT_EQ(KoStatusOk, p.addAttribute("Attr4", "new"));
  EXPECT_EQ("again", str(p.getAttributeValue("ATTR3")));
  EXPECT_EQ("new", str(p.getAttributeValue("attr4")));
  EXPECT_EQ(2501u, p.getAttributeCount());
  EXPECT_TRUE(errors.texts().empty());

  // The same key again, far down the list and in another case.
  std::string dup = s + "attr17=x";
  KoSubString d = view(dup);
  KoValueParser q(&d, ';');
  EXPECT_EQ(KoStatusFailed, q.initialize());
  EXPECT_EQ((std::vector<std::string>{"Error parsing connect string at offset " + std::to_string(s.size() + 6) +
                                      ".  Attribute 'attr17' specified more than once."}),
            errors.texts());
  EXPECT_EQ(5000u, q.getAttributeCount());
}

TEST(KoValueParserFaults, FailuresAreReportedAndLeakNothing) {
  std::string s = "DRIVER={My Driver};Data Source=x;UID=me;PWD='a;b';A1=1;A2=2;A3=3;A4=4;A5=5;A6=6;A7=7;"
                  "A8=8;A9=9;A10=10;A11=11;A12=12;A13=13;A14=14";
  KoSubString t = view(s);
  // Per attribute its key, its value and the association; the array's 16 slots, then its
  // growth to 32 (a resize: one request when it grows in place, two when it moves), the
  // index of the keys (from the 16th attribute on) and the marks.
  const uint32_t readPoints = walkMemoryFaults([&]() {
    KoValueParser p(&t, ';');
    if (p.initialize()) return false;
    EXPECT_EQ(18u, p.getAttributeCount());
    return true;
  });
  EXPECT_LE(18u * 3 + 1 + 1 + 1 + 1, readPoints);
  EXPECT_GE(18u * 3 + 1 + 2 + 1 + 1, readPoints);
  KoValueParser p(&t, ';');
  ASSERT_EQ(KoStatusOk, p.initialize());
  EXPECT_EQ(1u, walkMemoryFaults([&]() {  // one allocation for the whole string
    KoString out;
    if (p.buildString(&out)) {
      EXPECT_EQ(0u, out.getLength());
      return false;
    }
    EXPECT_EQ(s, str(&out));
    return true;
  }));
  for (const char* key : {"UID", "New Key"}) {
    uint32_t points = walkMemoryFaults([&]() {
      KoValueParser q(&t, ';');
      if (q.initialize()) return false;
      uint32_t count = q.getAttributeCount();
      if (q.addAttribute(key, "it's")) {
        EXPECT_EQ(count, q.getAttributeCount());
        return false;
      }
      EXPECT_EQ("'it''s'", str(q.getAttributeValue(key)));
      return true;
    });
    EXPECT_GT(points, readPoints) << key;  // beyond initialize: the value, its quoting, a new key
  }
  walkMemoryFaults([&]() {
    if (p.resetUnused()) return false;
    return true;
  });
}

}  // namespace
