// Query files and initialisation files travel between the targets: a file that one target
// writes reads back the same on every other. The fixtures in tests/files/fixtures/ are such
// files, checked in: a query file the library writes (plain and enciphered; the bytes are
// the library's own on every target) and an initialisation file as each target's profile
// writer leaves it (CRLF from Windows, LF from Linux). Every target writes the same bytes
// and reads every fixture the same.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ko/koarray.h"
#include "ko/koerror.h"
#include "ko/koini.h"
#include "ko/koqueryf.h"
#include "ko/testhooks.h"
#include "support/testdir.h"

namespace {

std::string fixture(const char* name) { return winePath(std::string(KOCORE_FIXTURES) + "/" + name); }

std::string str(const KoSubString& s) { return std::string(reinterpret_cast<const char*>(s.getData()), s.getLength()); }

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
const ParamRow kParams[] = {{{"Region", "it's", "text", ""}, 7}, {{"Year", "2024", "number", "x"}, 4294967295u}};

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

class CrossTargetFiles : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    koTestSetEnv("KO_REGISTRY_DIR", dir_.path("registry").c_str());
#endif
    ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&errors_));
  }
  void TearDown() override {
    EXPECT_EQ(0u, errors_.getErrorCount());
    KoErrorKeeper::giveUpErrorList();
#if !defined(_WIN32)
    koTestSetEnv("KO_REGISTRY_DIR", nullptr);
#endif
  }

  TestDir dir_;
  KoErrorList errors_{nullptr, 1};
};

TEST_F(CrossTargetFiles, AQueryFileIsWrittenToTheSameBytes) {
  for (bool enciphered : {false, true}) {
    const char* expected = enciphered ? "query-enciphered.qry" : "query.qry";
    KoQueryFile q;
    buildQuery(q);
    q.setWriteEnciphered(enciphered);
    std::string out = dir_.path("out.qry");
    ASSERT_EQ(KoStatusOk, q.saveAs(out.c_str()));
    EXPECT_EQ(enciphered, q.wasLastSaveEnciphered());
    std::string want = readFile(fixture(expected));
    ASSERT_FALSE(want.empty()) << expected;
    EXPECT_EQ(want, readFile(out)) << expected;
  }
}

TEST_F(CrossTargetFiles, AQueryFileReadsTheSame) {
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

// The entries of the initialisation-file fixtures; "" where the key is missing.
struct IniEntry {
  const char* section;
  const char* key;
  const char* value;
};
const IniEntry kIniEntries[] = {
    {"kodrv", "Database", "C:\\data\\sales"},
    {"KODRV", "trace", "on"},
    {"kodrv", "Description", "Sales r\xE9gion"},
    {"Options", "PageSize", "4096"},
    {"Options", "Missing", ""},
    {"Nowhere", "Database", ""},
};

TEST_F(CrossTargetFiles, AnInitialisationFileFromEitherTargetReadsTheSame) {
  for (const char* name : {"written-on-windows.ini", "written-on-linux.ini"}) {
    SCOPED_TRACE(name);
    KoIni ini;
    ASSERT_EQ(KoStatusOk, ini.open(fixture(name).c_str()));
    for (const IniEntry& e : kIniEntries) {
      char value[64];
      ASSERT_EQ(KoStatusOk, ini.getEntry(e.section, e.key, value, sizeof value, ""));
      EXPECT_STREQ(e.value, value) << e.section << "/" << e.key;
    }
    int16_t pageSize = 0;
    ASSERT_EQ(KoStatusOk, ini.getEntry("options", "pagesize", pageSize, -1));
    EXPECT_EQ(4096, pageSize);
  }
}

// Written on this target, the file holds the bytes of its own fixture, and the fixture of
// the other kind holds the same entries (the test above).
TEST_F(CrossTargetFiles, AnInitialisationFileIsWrittenAsItsFixture) {
#if defined(_WIN32)
  const char* expected = "written-on-windows.ini";
#else
  const char* expected = "written-on-linux.ini";
#endif
  std::string file = dir_.path("new.ini");
  KoIni ini;
  ASSERT_EQ(KoStatusOk, ini.open(file.c_str()));
  for (const IniEntry& e : kIniEntries) {
    if (!*e.value) continue;  // the missing entries
    ASSERT_EQ(KoStatusOk, ini.writeEntry(e.section, e.key, e.value));
  }
  ASSERT_EQ(KoStatusOk, ini.close());
  std::string want = readFile(fixture(expected));
  ASSERT_FALSE(want.empty()) << expected;
  EXPECT_EQ(want, readFile(file));
}

}  // namespace
