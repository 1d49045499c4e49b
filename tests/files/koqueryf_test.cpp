/*
 * Tests KoQueryFile, which reads a query file (a header line with version, database type and an
 * optional cipher level in parentheses, then an optional marker line, a USE line, the statement
 * and bracketed sections) only as far as each call needs, and writes it back with the known
 * sections first. The helpers stmt, chunk, set, snapshot and reopen turn an object or a written
 * file into (name, content) pairs, so most tests compare snapshots. Further tests cover the header
 * parser, enciphering, statement line breaks, saving through a $ twin name, I/O and memory faults,
 * lead-byte code pages and random files.
 */
#include "ko/koqueryf.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ko/bos.h"
#include "ko/crypt.h"
#include "ko/koarray.h"
#include "ko/koerror.h"
#include "ko/ram.h"
#include "support/codepage.h"
#include "support/errorlist.h"
#include "support/faultwalk.h"
#include "support/iofaultwalk.h"
#include "support/testdir.h"
#include "files/fixtures.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The header of the plain files here: version 7.0, type X, no cipher level. It is 19 bytes, which
// enters the offsets checked below.
const std::string T = "Kestrel 7.0 for X\r\n";

std::string str(const KoSubString& s) { return std::string(reinterpret_cast<const char*>(s.getData()), s.getLength()); }

// Enciphers a copy at level 2, the level the enciphered headers name, so tests can build files the
// reader must decipher.
std::string cipher(std::string text) {
  encrypt(reinterpret_cast<unsigned char*>(&text[0]), uint32_t(text.size()), 2, nullptr);
  return text;
}

std::string stmt(KoQueryFile& q) {
  KoString s;
  EXPECT_EQ(KoStatusOk, q.getSqlStmt(&s));
  return str(s);
}

std::string chunk(KoQueryFile& q, const char* name) {
  KoString s;
  EXPECT_EQ(KoStatusOk, q.getSectionChunk(name, &s));
  return str(s);
}

// flag starts at 9, so a call that leaves it unset reads as neither 0 nor 1.
bool exists(KoQueryFile& q, const char* name) {
  uint16_t flag = 9;
  EXPECT_EQ(KoStatusOk, q.doesSectionExist(name, &flag));
  return flag == 1;
}

// Replaces or adds a whole section's content; the length is the string's, so embedded bytes pass.
void set(KoQueryFile& q, const char* name, const std::string& content) {
  ASSERT_EQ(KoStatusOk, q.setHugeSectionChunk(name, content.data(), uint32_t(content.size())));
}

// Everything a reader sees: the statement, then each section's name and content in the
// order they are written.
using Snapshot = std::vector<std::pair<std::string, std::string>>;

// getFirstSectionOffset and a lookup of a name that is not in the file make the object scan to the
// end, so every section is registered before getSections is walked; removed sections are left out.
// The statement comes first under the empty name.
Snapshot snapshot(KoQueryFile& q) {
  Snapshot out{{"", stmt(q)}};
  uint32_t first = 0;
  EXPECT_EQ(KoStatusOk, q.getFirstSectionOffset(&first));
  uint16_t any;
  EXPECT_EQ(KoStatusOk, q.doesSectionExist("\x01 none", &any));  // scans to the end
  const KoSortedArray& sections = q.getSections();
  std::vector<std::string> names;
  for (uint32_t i = 0; i < sections.getCount(); ++i) {
    const SectionInfo* s = static_cast<const SectionInfo*>(sections.getAt(i));
    if (!s->isRemoved()) names.push_back(str(s->getName()));
  }
  for (const std::string& name : names) out.push_back({"[" + name + "]", chunk(q, name.c_str())});
  return out;
}

// A fresh object on the written file, so the snapshot shows what the save put on disk rather than
// what the saving object still holds.
Snapshot reopen(const std::string& name) {
  KoQueryFile q;
  EXPECT_EQ(KoStatusOk, q.openFile(name.c_str()));
  return snapshot(q);
}

// The first word is compared case-blind and two first words are accepted; a version may have one,
// two or three parts and a trailing word, blanks after the type are dropped, and (2) sets the
// cipher level. A wrong first word, no version, no for, an unclosed or followed parenthesis and an
// empty line all fail.
TEST(KoQueryFileTest, FirstLines) {
  struct Case {
    const char* line;
    bool ok;
    uint16_t major, minor, third, level;
    const char* type;
  };
  const Case cases[] = {
      {"Kestrel 7.0 for ORACLE", true, 7, 0, 0, 0, "ORACLE"},
      {"kestrel 7.0 for SQL Server (2)", true, 7, 0, 0, 2, "SQL Server"},
      {"MERLIN 2.1 FOR X", true, 2, 1, 0, 0, "X"},
      {"Kestrel 6.0.2 b for DB2", true, 6, 0, 2, 0, "DB2"},
      {"Kestrel 6 for DB2  ", true, 6, 0, 0, 0, "DB2"},
      {"Falcon 7.0 for X", false, 0, 0, 0, 0, ""},
      {"Kestrel for X", false, 0, 0, 0, 0, ""},
      {"Kestrel 7.0 X", false, 0, 0, 0, 0, ""},
      {"Kestrel 7.0 for X (2", false, 0, 0, 0, 0, ""},
      {"Kestrel 7.0 for X (2) more", false, 0, 0, 0, 0, ""},
      {"", false, 0, 0, 0, 0, ""},
  };
  TestDir dir;
  for (const Case& c : cases) {
    // Each case writes its first line and a one-line statement, so only the header decides the
    // outcome.
    std::string name = dir.write("q.qry", std::string(c.line) + "\r\nselect 1;\r\n");
    ScopedErrorList errors;
    KoQueryFile q;
    KoStatus status = q.openFile(name.c_str());
    ASSERT_EQ(c.ok ? KoStatusOk : KoStatusFailed, status) << c.line;
    if (!c.ok) {
      EXPECT_FALSE(q.isOpen());
      ASSERT_EQ(kMsgBadFirstLine, KoErrorKeeper::getLastErrorNumber()) << c.line;
      std::string text = KoErrorKeeper::getLastError()->getErrorText();
      // The message is lowered so the check holds whatever its case; it must also name the file.
      for (char& ch : text) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_NE(std::string::npos, text.find("error parsing first line of query file: ")) << text;
      EXPECT_NE(std::string::npos, text.find("q.qry")) << text;
      continue;
    }
    EXPECT_EQ(c.major, q.getMajorVersion()) << c.line;
    EXPECT_EQ(c.minor, q.getMinorVersion()) << c.line;
    EXPECT_EQ(c.third, q.getThirdVersion()) << c.line;
    EXPECT_EQ(c.level, q.getCipherLevel()) << c.line;
    EXPECT_STREQ(c.type, q.getDbType()) << c.line;
  }
}

TEST(KoQueryFileTest, ReadsAPlainFileLazily) {
  TestDir dir;
  std::string name = dir.write(
      "q.qry", T + "\r\nctkof\r\nUSE sales;\r\nselect a,\r\n  b from t;\r\n\r\n[PAGE_LAYOUT]\r\n\r\np1\r\np2\r\n\r\n[NOTES]\r\n"
                   "n\r\n[PARAMETERS]\r\nPARAMETER.CLEAR ()\r\nPARAMETER.ITEM ('a', 'b''c', \"d\", '', 5)\r\n"
                   "not a parameter\r\nPARAMETER.ITEM ('a', 'b', 'c', 'd')\r\n");
  KoQueryFile q;
  ASSERT_EQ(KoStatusOk, q.openFile(name.c_str()));
  EXPECT_TRUE(q.hasMarker());
  EXPECT_STREQ("sales", q.getDbName());
  EXPECT_EQ(0u, q.getSections().getCount()) << "nothing is scanned before it is asked for";
  // The statement's line break reads back as a blank, which gives three blanks before b.
  EXPECT_EQ("select a,   b from t", stmt(q));
  // Reading NOTES scans only as far as NOTES, registering PAGE_LAYOUT and NOTES; content comes
  // back ending in a blank line.
  EXPECT_EQ("n\r\n\r\n", chunk(q, "notes"));
  EXPECT_EQ(2u, q.getSections().getCount()) << "the scan stopped at NOTES";
  KoString s;
  ASSERT_EQ(KoStatusOk, q.getSectionChunk(SectionPageLayout, &s));
  // The section's leading empty line is dropped.
  EXPECT_EQ("p1\r\np2\r\n\r\n", str(s));
  EXPECT_FALSE(exists(q, "USER COMMANDS"));
  EXPECT_EQ("", chunk(q, "USER COMMANDS"));
  uint32_t first = 0;
  ASSERT_EQ(KoStatusOk, q.getFirstSectionOffset(&first));
  // The first header lies after T and 2 + 7 + 12 + 11 + 13 + 2 = 47 bytes (empty line, marker, USE
  // line, two statement lines, empty line), at 66.
  EXPECT_EQ(T.size() + 2 + 7 + 11 + 11 + 14 + 2, first);

  // Only the ITEM line with five values counts: a doubled quote becomes one (b''c gives b'c), a
  // double-quoted value is read too, '' is empty and the number is 5. The CLEAR line, the line
  // without the prefix and the four-value ITEM add nothing.
  KoArray params;
  params.setFlags(KoArray::FlagOwnsElements);
  ASSERT_EQ(KoStatusOk, q.getParams(&params));
  ASSERT_EQ(1u, params.getCount()) << "lines that are no parameter are skipped";
  KofParam* p = static_cast<KofParam*>(params.getAt(0));
  EXPECT_EQ("a", str(p->text(0)));
  EXPECT_EQ("b'c", str(p->text(1)));
  EXPECT_EQ("d", str(p->text(2)));
  EXPECT_EQ("", str(p->text(3)));
  EXPECT_EQ(5u, p->number);

  // getLines splits PAGE_LAYOUT into its two text lines without their line ends; the closing blank
  // line is not among them.
  KoArray lines;
  lines.setFlags(KoArray::FlagOwnsElements);
  ASSERT_EQ(KoStatusOk, q.getLines(SectionPageLayout, &lines));
  ASSERT_EQ(2u, lines.getCount());
  EXPECT_EQ("p2", str(*static_cast<KoString*>(lines.getAt(1))));
  EXPECT_FALSE(q.isModified());
}

// The statement has no ; and no header follows it: every section lookup comes back empty, the
// huge-chunk call overwrites the sentinels with null and 0, the first-section offset is 0, and
// getDescription fails with no DEFINITION section. A file of the header alone has an empty
// statement.
TEST(KoQueryFileTest, AFileWithoutSections) {
  TestDir dir;
  KoQueryFile q;
  ASSERT_EQ(KoStatusOk, q.openFile(dir.write("q.qry", T + "select 1").c_str()));
  EXPECT_EQ("select 1", stmt(q));
  EXPECT_EQ("", chunk(q, "PAGE_LAYOUT"));
  EXPECT_FALSE(exists(q, "PAGE_LAYOUT"));
  unsigned char* data = reinterpret_cast<unsigned char*>(1);
  uint32_t length = 7;
  ASSERT_EQ(KoStatusOk, q.getHugeSectionChunk(SectionPageLayout, &data, &length));
  EXPECT_EQ(nullptr, data);
  EXPECT_EQ(0u, length);
  uint32_t first = 1;
  ASSERT_EQ(KoStatusOk, q.getFirstSectionOffset(&first));
  EXPECT_EQ(0u, first);
  KoString description;
  EXPECT_EQ(KoStatusFailed, q.getDescription(&description));

  KoQueryFile onlyHeader;
  ASSERT_EQ(KoStatusOk, onlyHeader.openFile(dir.write("h.qry", T).c_str()));
  EXPECT_EQ("", stmt(onlyHeader));
  EXPECT_FALSE(exists(onlyHeader, "A"));
}

// The (2) after the type enciphers everything after the header, and the object reads it plain.
// Saving with enciphering on writes the header in the object's own spelling with the level and the
// same body enciphered again; the object still reads its sections afterwards.
TEST(KoQueryFileTest, AnEncipheredFileIsReadAndWrittenDeciphered) {
  TestDir dir;
  std::string body = "use db;\r\nselect x from t;\r\n\r\n[A]\r\nsecret\r\n\r\n";
  std::string name = dir.write("q.qry", "kestrel 7.0 for X (2)\r\n" + cipher(body));
  KoQueryFile q;
  ASSERT_EQ(KoStatusOk, q.openFile(name.c_str()));
  EXPECT_EQ(2, q.getCipherLevel());
  EXPECT_STREQ("db", q.getDbName());
  EXPECT_EQ("select x from t", stmt(q));
  EXPECT_EQ("secret\r\n\r\n", chunk(q, "A"));

  q.setWriteEnciphered(true);
  std::string out = dir.path("out.qry");
  ASSERT_EQ(KoStatusOk, q.saveAs(out.c_str()));
  EXPECT_TRUE(q.wasLastSaveEnciphered());
  std::string written = readFile(out);
  EXPECT_EQ("Kestrel 7.0 for X (2)\r\n" + cipher("use db;\r\nselect x from t;\r\n\r\n[A]\r\nsecret\r\n\r\n"), written);
  EXPECT_EQ("secret\r\n\r\n", chunk(q, "A"));
}

// The line cipher turns 0xF2, 0xF5 and 0xFF into CR, LF and NUL, which deciphering leaves
// alone: a file holding them is written plain, so nothing comes back changed.
TEST(KoQueryFileTest, BytesTheCipherCannotCarryAreWrittenPlain) {
  TestDir dir;
  // Each text holds one of the three bytes named above; with enciphering asked for, the save
  // writes plain, wasLastSaveEnciphered says so, and the header is T with no level.
  for (const char* text : {"ma\xF2" "ana\r\n", "\xF5\r\n", "x\xFFy\r\n"}) {
    KoQueryFile q;
    ASSERT_EQ(KoStatusOk, q.initialize("X", "select 1", 8));
    set(q, "A", text);
    q.setWriteEnciphered(true);
    std::string out = dir.path("out.qry");
    ASSERT_EQ(KoStatusOk, q.saveAs(out.c_str()));
    EXPECT_FALSE(q.wasLastSaveEnciphered());
    EXPECT_EQ(0u, readFile(out).find(T)) << "no cipher level in the header";
    EXPECT_EQ(std::string(text) + "\r\n", chunk(q, "A"));
  }
}

// A replaced section keeps its parked length: measuring the file's section must not
// change how many bytes are taken from the store.
TEST(KoQueryFileTest, AParkedSectionKeepsItsLengthThroughTheSave) {
  TestDir dir;
  std::string name = dir.write("q.qry", T + "S;\r\n\r\n[A]\r\nold\r\n\r\n[B]\r\nb\r\n");
  // A's new content is once longer and once shorter than old, and C is added after B; the reopened
  // file must hold all three whole.
  for (std::string text : {std::string("a much longer text than before\r\n"), std::string("x\r\n")}) {
    KoQueryFile q;
    ASSERT_EQ(KoStatusOk, q.openFile(name.c_str()));
    set(q, "A", text);
    set(q, "C", "parked after it\r\n");
    std::string out = dir.path("out.qry");
    ASSERT_EQ(KoStatusOk, q.saveAs(out.c_str()));
    Snapshot want{{"", "S"}, {"[A]", text + "\r\n"}, {"[B]", "b\r\n\r\n"}, {"[C]", "parked after it\r\n\r\n"}};
    EXPECT_EQ(want, reopen(out));
  }
}

// A header line that stops a reader is given back, so a later scan still registers it.
TEST(KoQueryFileTest, AHeaderThatStopsAReaderIsNotLost) {
  TestDir dir;
  struct Case {
    const char* name;
    std::string file;
    std::function<void(KoQueryFile&)> first;
    Snapshot want;
  };
  // Each first call stops a reader at a header: the statement without ; ends at [A], a file with
  // no statement meets [A] at once, and reading A stops at [B]. The save and the reopen must still
  // see every section.
  const Case cases[] = {
      {"statement without ;", T + "S\r\n[A]\r\na\r\n", [](KoQueryFile& q) { stmt(q); }, {{"", "S"}, {"[A]", "a\r\n\r\n"}}},
      {"no statement", T + "[A]\r\na\r\n", [](KoQueryFile& q) { stmt(q); }, {{"", ""}, {"[A]", "a\r\n\r\n"}}},
      {"content read first", T + "S;\r\n[A]\r\na\r\n[B]\r\nb\r\n", [](KoQueryFile& q) { chunk(q, "A"); },
       {{"", "S"}, {"[A]", "a\r\n\r\n"}, {"[B]", "b\r\n\r\n"}}},
  };
  for (const Case& c : cases) {
    std::string name = dir.write("q.qry", c.file);
    KoQueryFile q;
    ASSERT_EQ(KoStatusOk, q.openFile(name.c_str())) << c.name;
    c.first(q);
    std::string out = dir.path("out.qry");
    ASSERT_EQ(KoStatusOk, q.saveAs(out.c_str())) << c.name;
    EXPECT_EQ(c.want, reopen(out)) << c.name;
  }
}

TEST(KoQueryFileTest, VersionTwoDefinition) {
  TestDir dir;
  {
    // A header after the statement is a section, not the start of a definition.
    KoQueryFile q;
    // A version 2 file whose statement is followed by a blank line and a header keeps that header
    // as an ordinary section.
    ASSERT_EQ(KoStatusOk, q.openFile(dir.write("q.qry", "Merlin 2.0 for X\r\nS;\r\n\r\n[PAGE_LAYOUT]\r\np\r\n").c_str()));
    EXPECT_EQ((Snapshot{{"", "S"}, {"[PAGE_LAYOUT]", "p\r\n\r\n"}}), snapshot(q));
  }
  KoQueryFile q;
  // Here the lines after the statement up to the first header become the DEFINITION section, and
  // the description keeps the doubled quote as stored. Saving writes the 7.0 header T and the
  // DEFINITION header explicitly.
  std::string name = dir.write(
      "q.qry", "Merlin 2.0 for X\r\nS;\r\n\r\nSET.QUERY.DESCRIPTION ('it''s mine')\r\nRUN\r\n[PAGE_LAYOUT]\r\np\r\n");
  ASSERT_EQ(KoStatusOk, q.openFile(name.c_str()));
  EXPECT_EQ((Snapshot{{"", "S"},
                      {"[DEFINITION]", "SET.QUERY.DESCRIPTION ('it''s mine')\r\nRUN\r\n\r\n"},
                      {"[PAGE_LAYOUT]", "p\r\n\r\n"}}),
            snapshot(q));
  KoString description;
  ASSERT_EQ(KoStatusOk, q.getDescription(&description));
  EXPECT_EQ("it''s mine", str(description));
  std::string out = dir.path("out.qry");
  ASSERT_EQ(KoStatusOk, q.saveAs(out.c_str()));
  EXPECT_EQ(7, q.getMajorVersion());
  EXPECT_EQ(T + "S;\r\n\r\n[DEFINITION]\r\nSET.QUERY.DESCRIPTION ('it''s mine')\r\nRUN\r\n\r\n[PAGE_LAYOUT]\r\np\r\n\r\n",
            readFile(out));
}

// Once a scan has hit the end, the last line of a section without a line end is still
// its content.
TEST(KoQueryFileTest, ALastLineWithoutLineEndAfterAScanHitTheEnd) {
  TestDir dir;
  KoQueryFile q;
  // The lookup of B scans to the end; A's last line abc, with no line end, is still read as A's
  // content, ended by two line ends.
  ASSERT_EQ(KoStatusOk, q.openFile(dir.write("q.qry", T + "S;\r\n\r\n[A]\r\nabc").c_str()));
  EXPECT_FALSE(exists(q, "B"));
  EXPECT_EQ("abc\r\n\r\n", chunk(q, "A"));
}

TEST(KoQueryFileTest, TheStatementFollowsQuotedRuns) {
  TestDir dir;
  KoQueryFile q;
  // Quoted runs, single or double, hide line ends, ; and a header-like line from the statement's
  // end rule, so the whole quoted text is the statement.
  std::string quoted = "select 'a;\r\n[x]\r\nb', \"c;\r\n\" from t";
  ASSERT_EQ(KoStatusOk, q.openFile(dir.write("q.qry", T + quoted + ";\r\n\r\n[A]\r\na\r\n").c_str()));
  EXPECT_EQ((Snapshot{{"", quoted}, {"[A]", "a\r\n\r\n"}}), snapshot(q));

  // An unbalanced quote: the quote-blind rule decides (the first line ending with ";" or
  // the first header), also when a quote in a section would close the run.
  for (const char* content : {"a\r\n", "it's\r\n", "it's done;\r\n"}) {
    KoQueryFile odd;
    // The apostrophe in don't opens a run nothing closes, yet the statement still ends at from t;.
    // Each content is checked before and after a save, so the writer keeps the same split.
    std::string file = T + "select x -- don't\r\nfrom t;\r\n\r\n[A]\r\n" + content + "[B]\r\nb\r\n";
    ASSERT_EQ(KoStatusOk, odd.openFile(dir.write("odd.qry", file).c_str()));
    Snapshot want{{"", "select x -- don't\r\nfrom t"}, {"[A]", std::string(content) + "\r\n"}, {"[B]", "b\r\n\r\n"}};
    EXPECT_EQ(want, snapshot(odd)) << content;
    ASSERT_EQ(KoStatusOk, odd.saveAs(dir.path("out.qry").c_str()));
    EXPECT_EQ(want, snapshot(odd)) << content;
  }
}

// What the writer breaks at 79 columns must read back as the same statement: no piece
// may look like a section header or end in ";".
TEST(KoQueryFileTest, WrittenStatementsReadBackUnchanged) {
  TestDir dir;
  const std::string x70(70, 'x'), y75(75, 'y');
  // Each statement would read back differently if broken badly: [Orders] could start a line like a
  // header, a; could end a line like the statement's end, the quoted ; and line break lie in a
  // run, and the empty and blank-led statements must keep their shape.
  const std::string statements[] = {
      "select " + x70 + " [Orders].[ID] " + y75 + " from t",
      x70 + " a; " + y75 + " b",
      "select '" + x70 + " ; " + y75 + "' from t",
      "select 1",
      "",
      "  leading blanks stay",
      "select 'two\r\nlines' from t",
  };
  for (const std::string& sql : statements) {
    KoQueryFile q;
    ASSERT_EQ(KoStatusOk, q.initialize("X", sql.data(), uint32_t(sql.size())));
    set(q, "A", "a\r\n");
    std::string out = dir.path("out.qry");
    ASSERT_EQ(KoStatusOk, q.saveAs(out.c_str()));
    EXPECT_EQ((Snapshot{{"", sql}, {"[A]", "a\r\n\r\n"}}), snapshot(q)) << sql;
  }
  // Lines are broken where that is safe.
  KoQueryFile q;
  // select and 70 x make 77 columns; adding from would pass 79, so the line breaks before from,
  // and the last line gets the ; and a blank line.
  std::string sql = "select " + x70 + " from " + std::string(70, 'y');
  ASSERT_EQ(KoStatusOk, q.initialize("X", sql.data(), uint32_t(sql.size())));
  std::string out = dir.path("out.qry");
  ASSERT_EQ(KoStatusOk, q.saveAs(out.c_str()));
  EXPECT_EQ(T + "select " + x70 + "\r\nfrom " + std::string(70, 'y') + ";\r\n\r\n", readFile(out));
}

TEST(KoQueryFileTest, SectionNamesCompareCaseBlindAndTheFirstOfTwoHeadersCounts) {
  TestDir dir;
  KoQueryFile q;
  // SectionPageLayout finds the lower-case [page_layout] and the new content takes its place under
  // the file's spelling. [a] repeats [A]: lookups find the first, and the save writes only the
  // first, so two disappears.
  ASSERT_EQ(KoStatusOk, q.openFile(dir.write("q.qry", T + "S;\r\n\r\n[page_layout]\r\nold\r\n\r\n[A]\r\none\r\n\r\n"
                                                          "[a]\r\ntwo\r\n\r\n[B]\r\nb\r\n")
                                       .c_str()));
  KoString s;
  ASSERT_EQ(KoStatusOk, q.setHugeSectionChunk(SectionPageLayout, "new\r\n", 5));
  EXPECT_EQ("one\r\n\r\n", chunk(q, "a"));
  std::string out = dir.path("out.qry");
  ASSERT_EQ(KoStatusOk, q.saveAs(out.c_str()));
  EXPECT_EQ(T + "S;\r\n\r\n[page_layout]\r\nnew\r\n\r\n[A]\r\none\r\n\r\n[B]\r\nb\r\n\r\n", readFile(out));
}

TEST(KoQueryFileTest, OrderOfSectionsOnSave) {
  TestDir dir;
  KoQueryFile q;
  // On save PARAMETERS and DEFINITION come first, then the file's other sections in file order
  // (NOTES), then added ones in the order they were set (M, B, K). Z is gone, removing an absent
  // name succeeds, and the marker line stays.
  ASSERT_EQ(KoStatusOk, q.openFile(dir.write("q.qry", T + "CTKOF\r\nS;\r\n\r\n[NOTES]\r\nn\r\n\r\n[PARAMETERS]\r\n"
                                                          "PARAMETER.CLEAR ()\r\n\r\n[Z]\r\nz\r\n")
                                       .c_str()));
  for (const char* name : {"M", "B", "DEFINITION", "K"}) set(q, name, std::string(name) + "\r\n");
  ASSERT_EQ(KoStatusOk, q.removeSection("z"));
  ASSERT_EQ(KoStatusOk, q.removeSection("absent"));
  EXPECT_TRUE(q.isModified());
  std::string out = dir.path("out.qry");
  ASSERT_EQ(KoStatusOk, q.saveAs(out.c_str()));
  EXPECT_FALSE(q.isModified());
  EXPECT_EQ(T + "CTKOF\r\nS;\r\n\r\n[PARAMETERS]\r\nPARAMETER.CLEAR ()\r\n\r\n[DEFINITION]\r\nDEFINITION\r\n\r\n"
                "[NOTES]\r\nn\r\n\r\n[M]\r\nM\r\n\r\n[B]\r\nB\r\n\r\n[K]\r\nK\r\n\r\n",
            readFile(out));
  EXPECT_TRUE(q.hasMarker());
}

TEST(KoQueryFileTest, ParametersAndDescription) {
  TestDir dir;
  KoQueryFile q;
  ASSERT_EQ(KoStatusOk, q.initialize("X", "select 1", 8));
  KoArray params;
  params.setFlags(KoArray::FlagOwnsElements);
  for (uint32_t n : {7u, 4294967295u}) {
    KofParam* p = new KofParam;
    ASSERT_NE(nullptr, p);
    for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(KoStatusOk, p->text(i).initialize(i == 1 ? "it's" : "t"));
    p->number = n;
    ASSERT_EQ(KoStatusOk, params.add(p));
  }
  // setParams writes PARAMETERS as a CLEAR line and one ITEM line per parameter, doubling the
  // quote in it's and writing 4294967295 in full.
  ASSERT_EQ(KoStatusOk, q.setParams(params));
  EXPECT_EQ("PARAMETER.CLEAR ()\r\nPARAMETER.ITEM ('t', 'it''s', 't', 't', 7)\r\n"
            "PARAMETER.ITEM ('t', 'it''s', 't', 't', 4294967295)\r\n\r\n",
            chunk(q, "PARAMETERS"));

  KoString d;
  ASSERT_EQ(KoStatusOk, q.setDescription(KoSubString(reinterpret_cast<const unsigned char*>("first"), 5)));
  set(q, "DEFINITION", chunk(q, "DEFINITION") + "RUN\r\n");
  std::string longer(300, 'd');
  // The 300-byte description reads back as 255 after the save, and DEFINITION is rebuilt with the
  // description line before the RUN line the test appended.
  ASSERT_EQ(KoStatusOk, q.setDescription(KoSubString(reinterpret_cast<const unsigned char*>(longer.data()), 300)));
  std::string out = dir.path("out.qry");
  ASSERT_EQ(KoStatusOk, q.saveAs(out.c_str()));
  ASSERT_EQ(KoStatusOk, q.getDescription(&d));
  EXPECT_EQ(std::string(255, 'd'), str(d));
  EXPECT_EQ("SET.QUERY.DESCRIPTION ('" + std::string(255, 'd') + "')\r\n\r\nRUN\r\n\r\n", chunk(q, "DEFINITION"));
  KoArray back;
  back.setFlags(KoArray::FlagOwnsElements);
  ASSERT_EQ(KoStatusOk, q.getParams(&back));
  ASSERT_EQ(2u, back.getCount());
  EXPECT_EQ("it's", str(static_cast<KofParam*>(back.getAt(1))->text(1)));
  EXPECT_EQ(4294967295u, static_cast<KofParam*>(back.getAt(1))->number);
}

TEST(KoQueryFileTest, HugeSections) {
  TestDir dir;
  std::string big;
  for (int i = 0; big.size() < 100000; ++i) big += "line " + std::to_string(i) + " of a huge section\r\n";
  // A section over 100000 bytes comes back through getHugeSectionChunk in one buffer of its length
  // plus the closing line end, which the caller frees with ramFree; A replaced with twice that
  // text must survive a save.
  std::string name = dir.write("q.qry", T + "S;\r\n\r\n[BIG]\r\n" + big + "\r\n[A]\r\na\r\n");
  KoQueryFile q;
  ASSERT_EQ(KoStatusOk, q.openFile(name.c_str()));
  unsigned char* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(KoStatusOk, q.getHugeSectionChunk("BIG", &data, &length));
  ASSERT_EQ(big.size() + 2, length);
  EXPECT_EQ(big + "\r\n", std::string(reinterpret_cast<char*>(data), length));
  ramFree(data);
  std::string replaced = big + big;
  set(q, "A", replaced);
  std::string out = dir.path("out.qry");
  ASSERT_EQ(KoStatusOk, q.saveAs(out.c_str()));
  EXPECT_EQ((Snapshot{{"", "S"}, {"[BIG]", big + "\r\n"}, {"[A]", replaced + "\r\n"}}), snapshot(q));
}

// In place, the new file is written beside the old one under the name with its last byte
// replaced by "$", and takes the old one's place only when complete.
TEST(KoQueryFileTest, SavingInPlaceGoesThroughTheDollarName) {
  TestDir dir;
  std::string original = T + "S;\r\n\r\n[A]\r\na\r\n\r\n";
  std::string name = dir.write("QUERY.QRY", original);
  // A directory at QUERY.QR$ keeps the twin from being made: the save fails, the report names the
  // twin, the file keeps its old bytes and the object stays open with its change. Once the
  // directory is gone the save succeeds and leaves no twin; saveAndClose writes and closes.
  dir.mkdir("QUERY.QR$");  // the temporary cannot be made
  KoQueryFile q;
  ASSERT_EQ(KoStatusOk, q.openFile(name.c_str()));
  set(q, "A", "changed\r\n");
  koTestClearLastReport();
  {
    ScopedErrorList errors;
    EXPECT_EQ(KoStatusFailed, q.save());
  }
  EXPECT_NE(std::string::npos, std::string(lastReport().text1).find("QUERY.QR$"));
  EXPECT_EQ(original, readFile(name));
  EXPECT_TRUE(q.isOpen());
  EXPECT_EQ("changed\r\n\r\n", chunk(q, "A")) << "a failed save keeps the changes";

  std::filesystem::remove(dir.path("QUERY.QR$"));
  ASSERT_EQ(KoStatusOk, q.save());
  EXPECT_TRUE(q.isOpen());
  EXPECT_FALSE(q.isModified());
  EXPECT_EQ(T + "S;\r\n\r\n[A]\r\nchanged\r\n\r\n", readFile(name));
  EXPECT_FALSE(std::filesystem::exists(dir.path("QUERY.QR$")));

  set(q, "A", "closed\r\n");
  ASSERT_EQ(KoStatusOk, q.saveAndClose());
  EXPECT_FALSE(q.isOpen());
  EXPECT_EQ(T + "S;\r\n\r\n[A]\r\nclosed\r\n\r\n", readFile(name));
}

// An old file that cannot be deleted stays; the new text goes with its temporary file and
// the save reports 2721 with the name. Linux lets its owner delete a read-only file.
TEST(KoQueryFileTest, AnOldFileThatCannotBeDeletedStays) {
#if !defined(_WIN32)
  GTEST_SKIP() << "read-only files can be deleted here";
#else
  // The old file is made read-only so it cannot be deleted: the save fails with kMsgNoAccess
  // naming it, only that one record remains, the old bytes stay, no twin is left, and the object
  // is open again.
  TestDir dir;
  std::string original = T + "S;\r\n";
  std::string name = dir.write("QUERY.QRY", original);
  std::filesystem::permissions(name, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  ScopedErrorList errors;
  KoQueryFile q;
  ASSERT_EQ(KoStatusOk, q.openFile(name.c_str()));
  set(q, "A", "a\r\n");
  EXPECT_EQ(KoStatusFailed, q.save());
  ASSERT_EQ(kMsgNoAccess, KoErrorKeeper::getLastErrorNumber());
  EXPECT_NE(nullptr, std::strstr(KoErrorKeeper::getLastError()->getErrorText(), "QUERY.QRY"));
  EXPECT_EQ(1u, errors.getErrorCount()) << "the deletion's own errors are cleared";
  EXPECT_EQ(original, readFile(name));
  EXPECT_FALSE(std::filesystem::exists(dir.path("QUERY.QR$")));
  EXPECT_TRUE(q.isOpen()) << "save opens the old file again";
#endif
}

// Lower-cases a copy byte by byte, so names and messages compare case-blind.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Checks the size first, so the compare never starts before the beginning of s.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// What a killed save left at the "$" twin's name goes before the twin is made: a plain
// file, or a planted link, which is removed without touching what it leads to; the save
// then succeeds. A directory there, or (Windows) a read-only file that cannot be removed,
// still fails the save with a record naming it, and leaves everything as it was.
TEST(KoQueryFileTest, ALeftoverTwinGoesAndWhatItLeadsToStays) {
  TestDir dir;
  std::string original = T + "S;\r\n\r\n[A]\r\na\r\n\r\n";
  std::string saved = T + "S;\r\n\r\n[A]\r\nchanged\r\n\r\n";
  std::string name = dir.path("q.qry");
  std::string twin = dir.path("q.qr$");  // Windows upper-cases it; its file names are case-blind
  enum Leftover { kFile, kLink, kDirectory, kReadOnlyFile };
  std::vector<Leftover> leftovers = {kFile, kDirectory};
#if defined(_WIN32)
  leftovers.push_back(kReadOnlyFile);  // Linux lets the directory's owner remove it
#else
  leftovers.push_back(kLink);
#endif
  // Each leftover kind is planted at the twin name beside a victim file. A plain file or a link is
  // removed and the save succeeds; a directory, or on Windows a read-only file, fails it with
  // kMsgCannotDelete. In every case the victim keeps its bytes, the query file does not become a
  // link, and the object stays open.
  for (Leftover leftover : leftovers) {
    SCOPED_TRACE(leftover);
    dir.write("q.qry", original);
    std::string victim = dir.write("victim", "precious\n");
    if (leftover == kLink) std::filesystem::create_symlink(victim, twin);
    if (leftover == kDirectory) dir.mkdir("q.qr$");
    if (leftover == kFile || leftover == kReadOnlyFile) dir.write("q.qr$", "half a save\n");
    if (leftover == kReadOnlyFile)
      std::filesystem::permissions(twin, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
    KoQueryFile q;
    ASSERT_EQ(KoStatusOk, q.openFile(name.c_str()));
    set(q, "A", "changed\r\n");
    bool removable = leftover == kFile || leftover == kLink;
    koTestClearLastReport();
    {
      ScopedErrorList errors;
      EXPECT_EQ(removable ? KoStatusOk : KoStatusFailed, q.save());
      if (!removable) {
        EXPECT_EQ(kMsgCannotDelete, KoErrorKeeper::getLastErrorNumber()) << "Cannot delete file";
      }
    }
    EXPECT_EQ("precious\n", readFile(victim));
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(name)));
    ASSERT_TRUE(q.isOpen());
    if (removable) {
      EXPECT_EQ(saved, readFile(name));
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(twin)));
    } else {
      EXPECT_TRUE(endsWith(lower(lastReport().text1), "q.qr$")) << lastReport().text1;
      EXPECT_EQ(original, readFile(name));
      EXPECT_EQ(leftover == kDirectory, std::filesystem::is_directory(twin));
      EXPECT_EQ("changed\r\n\r\n", chunk(q, "A")) << "a failed save keeps the changes";
      // Write permission is restored and the leftover removed, so the same object's next save
      // succeeds.
      std::filesystem::permissions(twin, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
      std::filesystem::remove(twin);
      ASSERT_EQ(KoStatusOk, q.save());
      EXPECT_EQ(saved, readFile(name));
    }
    EXPECT_EQ(KoStatusOk, q.closeFile());
  }
}

// saveAs over a file that is there already replaces it as an in-place save does: through
// its twin, so a save that fails leaves it whole, and with its permission bits.
TEST(KoQueryFileTest, SavingAsAnExistingFileReplacesItWhole) {
  TestDir dir;
  std::string source = dir.write("src.qry", T + "S;\r\n");
  std::string old = T + "OLD;\r\n\r\n[KEEP]\r\nk\r\n\r\n";
  std::string target = dir.write("dst.qry", old);
#if !defined(_WIN32)
  ASSERT_EQ(0, chmod(target.c_str(), 0600));
#endif
  KoQueryFile q;
  ASSERT_EQ(KoStatusOk, q.openFile(source.c_str()));
  set(q, "A", "a\r\n");
  // A directory at dst.qr$ makes the first saveAs fail without touching dst.qry; once it is gone,
  // saveAs replaces dst.qry, leaves src.qry alone, leaves no twin and, outside Windows, keeps the
  // 0600 mode set before.
  dir.mkdir("dst.qr$");
  {
    ScopedErrorList errors;
    EXPECT_EQ(KoStatusFailed, q.saveAs(target.c_str()));
  }
  EXPECT_EQ(old, readFile(target)) << "never truncated";
  std::filesystem::remove(dir.path("dst.qr$"));
  ASSERT_EQ(KoStatusOk, q.saveAs(target.c_str()));
  EXPECT_EQ(T + "S;\r\n\r\n[A]\r\na\r\n\r\n", readFile(target));
  EXPECT_EQ(T + "S;\r\n", readFile(source));
  EXPECT_EQ(1u, dir.namesStartingWith("dst").size()) << "no twin left";
#if !defined(_WIN32)
  struct stat after;
  ASSERT_EQ(0, stat(target.c_str(), &after));
  EXPECT_EQ(0600u, after.st_mode & 07777u);
#endif
}

// Saved in place, the file keeps its permission bits and its owner and group; a query file
// that is a symbolic link stays one, and the file it leads to takes the changes.
TEST(KoQueryFileTest, SavingInPlaceKeepsModeOwnerAndLinks) {
#if defined(_WIN32)
  GTEST_SKIP() << "permission bits, owners and symbolic links are Linux's";
#else
  TestDir dir;
  std::string name = dir.write("q.qry", T + "S;\r\n");
  // The file gets mode 0600 and, when running as root, another owner and group, so all three are
  // compared with what stat saw before; a different inode shows that a new file took the old one's
  // place.
  ASSERT_EQ(0, chmod(name.c_str(), 0600));
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(0, chown(name.c_str(), 12345, 54321));
  }
  struct stat before;
  ASSERT_EQ(0, stat(name.c_str(), &before));
  {
    KoQueryFile q;
    ASSERT_EQ(KoStatusOk, q.openFile(name.c_str()));
    set(q, "A", "a\r\n");
    ASSERT_EQ(KoStatusOk, q.save());
  }
  struct stat after;
  ASSERT_EQ(0, stat(name.c_str(), &after));
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file took the old one's place";
  EXPECT_EQ(0600u, after.st_mode & 07777u);
  EXPECT_EQ(before.st_uid, after.st_uid);
  EXPECT_EQ(before.st_gid, after.st_gid);
  EXPECT_EQ(T + "S;\r\n\r\n[A]\r\na\r\n\r\n", readFile(name));

  // Through the relative link the save writes the file it leads to, keeps the link and its target
  // text, leaves no twin beside either name, and the object keeps the link's name; a second change
  // through saveAndClose goes the same way.
  dir.mkdir("real");
  std::string real = dir.write("real/q.qry", T + "S;\r\n");
  std::string link = dir.path("link.qry");
  std::filesystem::create_symlink("real/q.qry", link);
  KoQueryFile q;
  ASSERT_EQ(KoStatusOk, q.openFile(link.c_str()));
  set(q, "A", "through the link\r\n");
  ASSERT_EQ(KoStatusOk, q.save());
  EXPECT_TRUE(q.isOpen());
  EXPECT_EQ(link, std::string(q.getFileName()));
  ASSERT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(link))) << "the link stays";
  EXPECT_EQ("real/q.qry", std::filesystem::read_symlink(link).string());
  EXPECT_EQ(T + "S;\r\n\r\n[A]\r\nthrough the link\r\n\r\n", readFile(real));
  EXPECT_FALSE(std::filesystem::exists(dir.path("link.qr$")));
  EXPECT_FALSE(std::filesystem::exists(dir.path("real/q.qr$")));
  set(q, "B", "b\r\n");
  ASSERT_EQ(KoStatusOk, q.saveAndClose());
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
  EXPECT_EQ(T + "S;\r\n\r\n[A]\r\nthrough the link\r\n\r\n[B]\r\nb\r\n\r\n", readFile(real));
#endif
}

// When only opening the written file again fails, the save succeeded: it says so, and a
// record says what did fail. The object is closed, and opens again.
TEST(KoQueryFileTest, ASaveWhoseReopenFailsSucceedsAndSaysWhatFailed) {
  TestDir dir;
  std::string original = T + "S;\r\n\r\n[A]\r\na\r\n\r\n";
  std::string changed = T + "S;\r\n\r\n[A]\r\nchanged\r\n\r\n";
  std::string name = dir.write("QUERY.QRY", original);
  std::string copy = dir.path("COPY.QRY");
  // The second open during a save is the one that opens the written file again. Failing it leaves
  // a successful save, one kMsgSavedNotReopened record naming the file and the reason, the changed
  // bytes on disk, and a closed, unmodified object that opens again; both in place and through
  // setWriteFileName.
  for (bool inPlace : {true, false}) {
    KoQueryFile q;
    ASSERT_EQ(KoStatusOk, q.openFile(name.c_str()));
    if (!inPlace) {
      ASSERT_EQ(KoStatusOk, q.setWriteFileName(copy.c_str()));
    }
    set(q, "A", "changed\r\n");
    ScopedErrorList errors;
    koTestFailIo(KoTestIoOpen, 2);  // the first makes the new file, the second opens it again
    KoStatus status = q.save();
    koTestFailIo(0, 0);
    std::string target = inPlace ? name : copy;
    EXPECT_EQ(KoStatusOk, status) << "the file was written";
    EXPECT_EQ(kMsgSavedNotReopened, KoErrorKeeper::getLastErrorNumber());
    std::string text = lower(KoErrorKeeper::getLastError()->getErrorText());
    EXPECT_NE(std::string::npos, text.find(inPlace ? "query.qry' was saved" : "copy.qry' was saved")) << text;
    EXPECT_NE(std::string::npos, text.find("cannot open file")) << "the reason: " << text;
    EXPECT_EQ(1u, errors.getErrorCount()) << "one record tells it all";
    EXPECT_EQ(changed, readFile(target));
    EXPECT_FALSE(q.isOpen());
    EXPECT_FALSE(q.isModified());
    ASSERT_EQ(KoStatusOk, q.openFile(target.c_str()));
    EXPECT_EQ("changed\r\n\r\n", chunk(q, "A"));
  }
}

TEST(KoQueryFileTest, TheWriteFileName) {
  TestDir dir;
  std::string original = T + "S;\r\n";
  std::string name = dir.write("q.qry", original);
  std::string copy = dir.path("copy.qry");
  KoQueryFile q;
  ASSERT_EQ(KoStatusOk, q.openFile(name.c_str()));
  // setWriteFileName sends the save to copy.qry: the first file keeps its bytes and the object has
  // copy.qry open afterwards.
  ASSERT_EQ(KoStatusOk, q.setWriteFileName(copy.c_str()));
  set(q, "A", "a\r\n");
  ASSERT_EQ(KoStatusOk, q.save());
  EXPECT_EQ(original, readFile(name));
  EXPECT_EQ(T + "S;\r\n\r\n[A]\r\na\r\n\r\n", readFile(copy));
  std::string open = q.getFileName();
  for (char& c : open) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(std::string::npos, open.find("copy.qry")) << "the written file is the open one now";

  // saveAs to the open file's own name goes through the temporary name too.
  set(q, "B", "b\r\n");
  // saveAs to the name already open replaces that file in full.
  ASSERT_EQ(KoStatusOk, q.saveAs(copy.c_str()));
  EXPECT_EQ(T + "S;\r\n\r\n[A]\r\na\r\n\r\n[B]\r\nb\r\n\r\n", readFile(copy));
}

TEST(KoQueryFileTest, FailedSavesLeaveTheOldFileAndTheObjectUsable) {
  TestDir dir;
  std::string original = T + "use db;\r\nselect a from t;\r\n\r\n[A]\r\na\r\n\r\n[B]\r\n" + std::string(3000, 'b') + "\r\n";
  std::string changed = T + "use db;\r\nselect a from t;\r\n\r\n[A]\r\nnew\r\n\r\n[B]\r\n" + std::string(3000, 'b') + "\r\n\r\n";
  std::string name = dir.write("QUERY.QRY", original);
  // Each fault kind is walked over the open, change and save of a file with a 3000-byte section. A
  // failed save leaves the old bytes, no twin and an open, modified object; a save whose reopen
  // failed leaves the new bytes and kMsgSavedNotReopened. The lambda returns false when a fault
  // showed and true when the run went through, writing the old text back for the next run.
  for (uint32_t kinds : {uint32_t(KoTestIoWrite), uint32_t(KoTestIoWrite | KoTestIoPartial),
                         uint32_t(KoTestIoOpen | KoTestIoRead)}) {
    walkIoFaults(kinds, 0, [&] {
      KoQueryFile q;
      bool opened = q.openFile(name.c_str()) == KoStatusOk;
      if (!opened) return false;
      set(q, "A", "new\r\n");
      ScopedErrorList errors;
      bool saved = q.save() == KoStatusOk;
      std::string now = readFile(name);
      EXPECT_FALSE(std::filesystem::exists(dir.path("QUERY.QR$")));
      if (!saved) {
        EXPECT_TRUE(now == original) << "a failed save leaves the old file: " << now.substr(0, 80);
        EXPECT_TRUE(q.isOpen());
        EXPECT_TRUE(q.isModified());
        return false;
      }
      if (!q.isOpen()) {
        // Written, but not opened again: the save says so beside its success.
        EXPECT_EQ(changed, now);
        EXPECT_EQ(kMsgSavedNotReopened, KoErrorKeeper::getLastErrorNumber());
        EXPECT_FALSE(q.isModified());
        std::filesystem::remove(name);
        std::ofstream(name, std::ios::binary) << original;
        return false;  // for the walk: the fault showed
      }
      EXPECT_EQ(KoStatusOk, q.closeFile());
      std::filesystem::remove(name);
      std::ofstream(name, std::ios::binary) << original;
      return true;
    });
  }
}

TEST(KoQueryFileTest, MemoryFaultsInOpenReadAndSave) {
  TestDir dir;
  std::string original = T + "CTKOF\r\nuse db;\r\nselect 'a\r\n' from t;\r\n\r\n[A]\r\na\r\n\r\n[PARAMETERS]\r\n"
                             "PARAMETER.CLEAR ()\r\nPARAMETER.ITEM ('a', 'b', 'c', 'd', 1)\r\n[DEFINITION]\r\n"
                             "SET.QUERY.DESCRIPTION ('d')\r\n";
  std::string name = dir.write("q.qry", original);
  std::string out = dir.path("out.qry");
  // The first walk faults allocations during the open and four reads; KoStatus is zero on success,
  // so a run counts only when all of them succeed.
  walkMemoryFaults([&] {
    KoQueryFile q;
    if (q.openFile(name.c_str())) return false;
    KoString s;
    KoArray params;
    params.setFlags(KoArray::FlagOwnsElements);
    return !q.getSqlStmt(&s) && !q.getSectionChunk("A", &s) && !q.getParams(&params) && !q.getDescription(&s);
  });
  // The second walk covers open, a scan, a set and a saveAs; a failed save must leave the source
  // unchanged, and kMsgOutOfMemory and kMsgSavedNotReopened are the records it allows.
  walkMemoryFaults([&] {
    KoQueryFile q;
    if (q.openFile(name.c_str())) return false;
    uint16_t exists;
    if (q.doesSectionExist("A", &exists)) return false;
    if (q.setHugeSectionChunk("C", "c\r\n", 3)) return false;
    if (q.saveAs(out.c_str())) {
      EXPECT_EQ(original, readFile(name));
      return false;
    }
    return q.isOpen();  // written, and opened again unless memory ran out there
  }, {kMsgOutOfMemory, kMsgSavedNotReopened});
  // The file the last run wrote shows the save order: PARAMETERS and DEFINITION before A, then the
  // added C.
  EXPECT_EQ(T + "CTKOF\r\nuse db;\r\nselect 'a\r\n' from t;\r\n\r\n[PARAMETERS]\r\n"
                "PARAMETER.CLEAR ()\r\nPARAMETER.ITEM ('a', 'b', 'c', 'd', 1)\r\n\r\n[DEFINITION]\r\n"
                "SET.QUERY.DESCRIPTION ('d')\r\n\r\n[A]\r\na\r\n\r\n[C]\r\nc\r\n\r\n",
            readFile(out));
}

// The query every target writes: a statement long enough to be broken into lines, with a
// quoted run that must stay whole; parameters, a description and sections of both kinds,
// with bytes above 0x7F passed through as they are.
const char kStatement[] =
    "select region, sum(amount) as total from sales where note <> 'a quoted run that is kept together "
    "on one line' group by region order by total desc";
const char kDescription[] = "Monthly totals by r\xE9gion";
const char kNotes[] = "checked by finance\r\nsee also: caf\xE9 accounts\r\n";
const char kLayout[] = "landscape\r\n";

struct ParamRow {
  const char* texts[4];
  uint32_t number;
};
// The first row carries an apostrophe and an empty text, the second 4294967295, the largest
// uint32_t.
const ParamRow kParams[] = {{{"Region", "it's", "text", ""}, 7}, {{"Year", "2024", "number", "x"}, 4294967295u}};

// Builds the query the fixtures hold: statement and type through initialize, then the database
// name, NOTES, the two parameters, the description and the page layout.
void buildQuery(KoQueryFile& q) {
  ASSERT_EQ(KoStatusOk, q.initialize("ORACLE", kStatement, uint32_t(std::strlen(kStatement))));
  ASSERT_EQ(KoStatusOk, q.setDbName("sales"));
  ASSERT_EQ(KoStatusOk, q.setHugeSectionChunk("NOTES", kNotes, uint32_t(std::strlen(kNotes))));
  KoArray params;
  params.setFlags(KoArray::FlagOwnsElements);
  for (const ParamRow& row : kParams) {
    KofParam* p = new KofParam;
    ASSERT_NE(nullptr, p);
    for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(KoStatusOk, p->text(i).initialize(row.texts[i]));
    p->number = row.number;
    ASSERT_EQ(KoStatusOk, params.add(p));
  }
  ASSERT_EQ(KoStatusOk, q.setParams(params));
  ASSERT_EQ(KoStatusOk, q.setDescription(KoSubString(reinterpret_cast<const unsigned char*>(kDescription),
                                                      uint32_t(std::strlen(kDescription)))));
  ASSERT_EQ(KoStatusOk, q.setHugeSectionChunk(SectionPageLayout, kLayout, uint32_t(std::strlen(kLayout))));
}

// Both forms are built and saved anew and compared byte for byte with the checked-in fixture of
// their form.
TEST(KoQueryFileTest, IsWrittenToTheSameBytesOnEveryTarget) {
  TestDir dir;
  for (bool enciphered : {false, true}) {
    const char* expected = enciphered ? "query-enciphered.qry" : "query.qry";
    KoQueryFile q;
    buildQuery(q);
    q.setWriteEnciphered(enciphered);
    std::string out = dir.path("out.qry");
    ASSERT_EQ(KoStatusOk, q.saveAs(out.c_str()));
    EXPECT_EQ(enciphered, q.wasLastSaveEnciphered());
    std::string want = readFile(fixture(expected));
    ASSERT_FALSE(want.empty()) << expected;
    EXPECT_EQ(want, readFile(out)) << expected;
  }
}

// Each fixture is read back field by field: the enciphered one reports kWriteCipherLevel and the
// plain one 0, section content comes back with a closing line end added, and the four sections are
// registered in the order listed.
TEST(KoQueryFileTest, ReadsTheSameOnEveryTarget) {
  for (const char* name : {"query.qry", "query-enciphered.qry"}) {
    SCOPED_TRACE(name);
    KoQueryFile q;
    ASSERT_EQ(KoStatusOk, q.openFile(fixture(name).c_str()));
    EXPECT_EQ(std::strcmp(name, "query.qry") == 0 ? 0 : KoQueryFile::kWriteCipherLevel, q.getCipherLevel());
    EXPECT_STREQ("ORACLE", q.getDbType());
    EXPECT_STREQ("sales", q.getDbName());
    KoString text;
    ASSERT_EQ(KoStatusOk, q.getSqlStmt(&text));
    EXPECT_EQ(kStatement, str(text));
    ASSERT_EQ(KoStatusOk, q.getDescription(&text));
    EXPECT_EQ(kDescription, str(text));
    ASSERT_EQ(KoStatusOk, q.getSectionChunk("notes", &text));
    EXPECT_EQ(std::string(kNotes) + "\r\n", str(text));
    ASSERT_EQ(KoStatusOk, q.getSectionChunk(SectionPageLayout, &text));
    EXPECT_EQ(std::string(kLayout) + "\r\n", str(text));
    KoArray params;
    params.setFlags(KoArray::FlagOwnsElements);
    ASSERT_EQ(KoStatusOk, q.getParams(&params));
    ASSERT_EQ(2u, params.getCount());
    for (uint32_t row = 0; row < 2; ++row) {
      const KofParam* p = static_cast<const KofParam*>(params.getAt(row));
      for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(kParams[row].texts[i], str(p->text(i))) << row << " " << i;
      EXPECT_EQ(kParams[row].number, p->number) << row;
    }
    // Known sections first, in the order they were made; then the callers' own.
    const char* order[] = {"PARAMETERS", "DEFINITION", "PAGE_LAYOUT", "NOTES"};
    uint32_t first = 0;
    ASSERT_EQ(KoStatusOk, q.getFirstSectionOffset(&first));
    ASSERT_EQ(4u, q.getSections().getCount());
    for (uint32_t i = 0; i < 4; ++i)
      EXPECT_EQ(order[i], str(static_cast<const SectionInfo*>(q.getSections().getAt(i))->getName())) << i;
  }
}

}  // namespace

namespace {

// Each test of this class runs once per code page set up by KO_CODE_PAGE_TESTS, and dbcs() tells
// it which one is in force.
class KoQueryFileCodePageTest : public CodePageTest {};

// On code page 932, 0x83 0x5D is one character whose trail byte has the value of "]",
// and 0x83 0x61 and 0x83 0x41 are different characters; on 1252 they are two characters
// each and the second pair differs only in case.
TEST_P(KoQueryFileCodePageTest, HeadersAndNamesWithLeadBytes) {
  TestDir dir;
  KoQueryFile q;
  ASSERT_EQ(KoStatusOk, q.openFile(dir.write("q.qry", T + "S;\r\n\r\n[a\x83\x61]\r\none\r\n[\x83\x5D\r\ntwo\r\n").c_str()));
  // On 932 the line [ 0x83 0x5D has no closing bracket and is no header, so its lines belong to
  // the first section; on 1252 it is the header of section 0x83, and the two names differing only
  // in case match.
  EXPECT_EQ(!dbcs(), exists(q, "A\x83\x41"));
  EXPECT_EQ(!dbcs(), exists(q, "\x83"));
  EXPECT_EQ(dbcs() ? "one\r\n[\x83\x5D\r\ntwo\r\n\r\n" : "one\r\n\r\n", chunk(q, "a\x83\x61"));
}

// Long statements of double-byte text, quoted and not, with trail bytes that look like
// "[", "]" and quotes' neighbours, are broken and read back unchanged on both pages.
TEST_P(KoQueryFileCodePageTest, StatementsWithLeadBytesReadBackUnchanged) {
  TestDir dir;
  std::string wide;
  // Every third unit is 0x83 0x5B and a blank, the rest 0x83 0x5D: 15 × 3 + 30 × 2 = 105 bytes,
  // too long for one 79-column line, so the writer must break it.
  for (int i = 0; i < 45; ++i) wide += i % 3 ? "\x83\x5D" : "\x83\x5B ";
  const std::string statements[] = {
      "select '" + wide + "' from t",
      "select " + wide + " from t",
      "select \x83\x5B" + wide + "\x83\x5D from t",
  };
  for (const std::string& sql : statements) {
    KoQueryFile q;
    ASSERT_EQ(KoStatusOk, q.initialize("X", sql.data(), uint32_t(sql.size())));
    set(q, "\x83\x5D", "c\r\n");
    ASSERT_EQ(KoStatusOk, q.saveAs(dir.path("out.qry").c_str()));
    EXPECT_EQ((Snapshot{{"", sql}, {"[\x83\x5D]", "c\r\n\r\n"}}), snapshot(q));
  }
}

// The twin of a name that ends in a two-byte character replaces that character whole: on
// code page 932 "Q" and the character 0x88 0x9F go to "Q$", never to the lead byte and
// "$". On 1252 the name ends in two characters and only the last goes. A leftover at the
// twin's name goes with the save; one at the other code page's twin name stays.
TEST_P(KoQueryFileCodePageTest, TheTwinNameNeverSplitsACharacter) {
#if defined(_WIN32)
  // The layer hands Windows its names in the OEM code page (850 beside 1252, 932 beside 932).
  if (!dbcs()) GTEST_SKIP() << "these letters of code page 1252 do not survive the OEM code page";
#endif
  TestDir dir;
  std::string original = T + "S;\r\n";
  std::string name = dir.write("Q\x88\x9F", original);
  if (readFile(name) != original) GTEST_SKIP() << "this system makes no file of that name (Wine without the locale)";
  // On 932 the twin replaces the whole last character; on 1252 only the last byte.
  std::string twin = dbcs() ? "Q$" : "Q\x88$";
  std::string other = dbcs() ? "Q\x88$" : "Q$";  // the twin of the other code page
  // Leftovers at both names: the save removes the one at its own twin's name only.
  dir.write(twin, "left over");
  dir.write(other, "someone else's");
  // The save must remove only its own twin and keep the other, when the system could make it.
  bool planted = readFile(dir.path(other)) == "someone else's";  // (not a name every system makes)
  KoQueryFile q;
  ASSERT_EQ(KoStatusOk, q.openFile(name.c_str()));
  set(q, "A", "a\r\n");
  ASSERT_EQ(KoStatusOk, q.save());
  EXPECT_EQ(T + "S;\r\n\r\n[A]\r\na\r\n\r\n", readFile(name));
  EXPECT_EQ(0, bosexist(dir.path(twin).c_str()));
  if (planted) {
    EXPECT_EQ("someone else's", readFile(dir.path(other)));
  }
}

KO_CODE_PAGE_TESTS(KoQueryFileCodePageTest);

// Random files in the format's own shape: what was read must come back after a change
// and a save, and what was read must be what the generator wrote.
class RandomQuery {
 public:
  // One seed always gives one file, so a failure names the seed that reproduces it.
  explicit RandomQuery(uint32_t seed) : rng_(seed) {}

  // The file's bytes, header included.
  std::string file;
  Snapshot expected;  // statement, then sections in the order they are written
  bool enciphered = false;

  void make() {
    // A quarter of the files are enciphered, a third get the marker line and half a USE line.
    enciphered = pick(4) == 0;
    std::string body;
    if (pick(3) == 0) body += "CTKOF\r\n";
    if (pick(2)) body += "use db" + std::to_string(pick(100)) + ";\r\n";
    std::string sql, written;
    statement(&sql, &written);
    // The statement as written, then ; and its line end, and half the time a blank line.
    body += written + ";\r\n" + (pick(2) ? "\r\n" : "");
    expected = {{"", sql}};
    std::vector<std::string> names = {"PAGE_LAYOUT", "PARAMETERS", "DEFINITION", "USER COMMANDS", "NOTES", "x", "Extra 1"};
    std::shuffle(names.begin(), names.end(), rng_);
    // Between none and six of the seven names, in random order.
    names.resize(pick(7));
    Snapshot known, other;
    for (size_t i = 0; i < names.size(); ++i) {
      std::string content = lines();
      bool last = i + 1 == names.size();
      std::string inFile = content + (pick(2) ? "\r\n" : "");
      // A third of the time the last section loses its final line end, so the reader must take a
      // last line without one.
      if (last && pick(3) == 0 && inFile.size() >= 2) inFile.resize(inFile.size() - 2);
      body += "[" + names[i] + "]\r\n" + inFile;
      // These four are the known sections; the expected snapshot lists them first in file order,
      // then the rest in file order.
      bool isKnown = i < names.size() && (names[i] == "PAGE_LAYOUT" || names[i] == "PARAMETERS" ||
                                          names[i] == "DEFINITION" || names[i] == "USER COMMANDS");
      (isKnown ? known : other).push_back({"[" + names[i] + "]", canonical(inFile)});
    }
    expected.insert(expected.end(), known.begin(), known.end());
    expected.insert(expected.end(), other.begin(), other.end());
    file = (enciphered ? "Kestrel 7.0 for X (2)\r\n" + cipher(body) : T + body);
  }

  // A number from 0 to n-1, and 0 for n of 0.
  uint32_t pick(uint32_t n) { return n ? std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_) : 0; }

  // Up to three lines; after the first a quarter are empty, and a quarter of the non-empty ones
  // start with [ to look like headers, half with ] and a tail.
  std::string lines() {
    std::string out;
    uint32_t n = pick(4);
    for (uint32_t i = 0; i < n; ++i) {
      std::string line = i && pick(4) == 0 ? "" : word(20);
      if (pick(4) == 0 && !line.empty()) line = "[" + line + (pick(2) ? "] tail" : "");
      out += line + "\r\n";
    }
    return out;
  }

  // What a reader gives back: empty lines before the first text line dropped, then two
  // line ends at the end of what is not empty.
  static std::string canonical(std::string content) {
    while (content.compare(0, 2, "\r\n") == 0) content.erase(0, 2);
    // For example, CR LF ab CR LF loses its leading empty line and gains one line end, giving ab
    // and two line ends; content that was only empty lines comes back empty.
    if (content.empty()) return content;
    auto endsWith = [&](const std::string& tail) {
      return content.size() >= tail.size() && content.compare(content.size() - tail.size(), tail.size(), tail) == 0;
    };
    while (!endsWith("\r\n\r\n")) content += "\r\n";
    return content;
  }

 private:
  // One to longest lowercase letters.
  std::string word(uint32_t longest) {
    std::string w;
    uint32_t n = 1 + pick(longest);
    for (uint32_t i = 0; i < n; ++i) w += char('a' + pick(26));
    return w;
  }

  // The statement as one text, and as the file holds it: some blanks outside quoted runs
  // become line breaks; quoted runs may hold line breaks, ";" and header-like lines.
  void statement(std::string* sql, std::string* written) {
    // One to twelve tokens; between tokens a third of the blanks become a line break in the file
    // only. A token is a single-quoted run that half the time holds ;, a line break and a
    // bracketed word, a double-quoted word, a word of up to 90 letters that can pass 79 columns,
    // or a short word.
    uint32_t n = 1 + pick(12);
    for (uint32_t i = 0; i < n; ++i) {
      if (i) {
        *sql += " ";
        *written += pick(3) == 0 ? "\r\n" : " ";
      }
      std::string token;
      switch (pick(4)) {
        case 0: token = "'" + word(5) + (pick(2) ? ";\r\n[" + word(4) + "]\r\n" : " ") + word(5) + "'"; break;
        case 1: token = "\"" + word(4) + "\""; break;
        case 2: token = word(90); break;
        default: token = word(8);
      }
      *sql += token;
      *written += token;
    }
  }

  // Seeded once in the constructor; every pick and shuffle draws from it in order.
  std::mt19937 rng_;
};

// For 150 seeds the read must match what the generator wrote; then one change (removing a random
// section a third of the time, else replacing one half of the rest, else adding NEW ONE) and a
// save, enciphered or not at random, must give the expected snapshot.
TEST(KoQueryFileTest, RandomFilesSurviveAChangeAndASave) {
  TestDir dir;
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    RandomQuery r(seed);
    r.make();
    std::string name = dir.write("q.qry", r.file);
    KoQueryFile q;
    ASSERT_EQ(KoStatusOk, q.openFile(name.c_str())) << "seed " << seed;
    Snapshot before = snapshot(q);
    ASSERT_EQ(r.expected, before) << "seed " << seed << "\n" << r.file;

    Snapshot after = before;
    std::string content = r.lines();
    if (before.size() > 1 && r.pick(3) == 0) {
      // A section index from 1 to size-1, 0 being the statement; stripping the brackets gives its
      // name.
      size_t at = 1 + r.pick(uint32_t(before.size() - 1));
      std::string section = before[at].first.substr(1, before[at].first.size() - 2);
      ASSERT_EQ(KoStatusOk, q.removeSection(section.c_str()));
      after.erase(after.begin() + long(at));
    } else if (before.size() > 1 && r.pick(2)) {
      size_t at = 1 + r.pick(uint32_t(before.size() - 1));
      std::string section = before[at].first.substr(1, before[at].first.size() - 2);
      set(q, section.c_str(), content);
      after[at].second = RandomQuery::canonical(content);
    } else {
      set(q, "NEW ONE", content);
      after.push_back({"[NEW ONE]", RandomQuery::canonical(content)});
    }
    q.setWriteEnciphered(r.pick(2) == 0);
    std::string out = dir.path("out.qry");
    ASSERT_EQ(KoStatusOk, q.saveAs(out.c_str())) << "seed " << seed;
    EXPECT_EQ(after, snapshot(q)) << "seed " << seed << "\n" << r.file << "\n----\n" << readFile(out);
  }
}

}  // namespace
