// kotool demo: the road a driver takes when it prepares a statement, step by step, on data
// the demo makes itself: error list, connection string, parser, record sort and B-tree,
// profile settings, trace file, and what a failure leaves on the error list.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "toolsupport.h"

namespace {

const char kUsage[] =
    "usage: kotool demo\n"
    "\n"
    "Walks what a driver does with kocore when it prepares a statement, printing each step:\n"
    "an error list, a connection string, a parse with the example SQL grammar, rows sorted\n"
    "with a spill to a temporary file and kept in a B-tree, a setting written and read back,\n"
    "a trace file, and the error records of a malformed connection string. Temporary files\n"
    "go to the system's temporary directory and are removed at the end.\n"
    "\n"
    "example:\n"
    "  kotool demo\n";

// A row of the demo's result set. Sort keys are bytes compared unsigned, so the amount is
// stored big-endian to sort as a number.
struct Row {
  // This holds the longest region name, "NORTH", with its NUL. All 8 bytes form the first sort
  // key, so the bytes after the NUL must be zero, which Row{} in makeRow ensures.
  char region[8];
  unsigned char amount[4];
  uint32_t id;
  char filler[48];
};
// Each row is 64 bytes (8 + 4 + 4 + 48), so the sort is given about 7.7 MB, and the step reports
// whether KoSort kept it in memory or spilled it.
constexpr uint32_t kRows = 120000;
const char* const kRegions[] = {"NORTH", "SOUTH", "EAST", "WEST"};

uint32_t amountOf(const Row& row) {
  // This reassembles the big-endian bytes: 00 00 01 F4 gives 0x1F4, that is 500.
  return static_cast<uint32_t>(row.amount[0]) << 24 | row.amount[1] << 16 | row.amount[2] << 8 | row.amount[3];
}

// Each call takes one linear congruential step on a seed shared across calls, so a start of 7
// always yields the same sequence of rows.
Row makeRow(uint32_t id, uint32_t* seed) {
  *seed = *seed * 1103515245u + 12345u;
  Row row{};
  // Bits from 16 up pick one of the four regions. Bits from 8 up, modulo 100000, give an amount
  // from 0 to 99999, so the top amount byte is always zero.
  std::strcpy(row.region, kRegions[(*seed >> 16) % 4]);
  uint32_t amount = (*seed >> 8) % 100000;
  // The loop writes the lowest byte into amount[3] first and shifts right at each step: 500
  // becomes 00 00 01 F4.
  for (int i = 3; i >= 0; --i, amount >>= 8) row.amount[i] = static_cast<unsigned char>(amount);
  row.id = id;
  return row;
}

// A temporary file's name, the file made empty.
bool makeTempName(char* name) {
  int32_t handle = 0;
  name[0] = '\0';
  if (bosFileOpen(name, kBosOpenTemporary | kBosOpenReadWrite, &handle)) return false;
  // The file is only made and closed here. Its name is used later by the profile and trace steps
  // and removed with bosFileDelete in runDemoCommand.
  return bosFileClose(handle) == KoStatusOk;
}

bool showConnectionString(CommandErrors& errors) {
  const char text[] = "DSN=orders;UID=clerk;PWD={s3;cret};Timeout=30";
  KoSubString source(reinterpret_cast<const unsigned char*>(text), sizeof text - 1);
  KoValueParser parser(&source, ';');
  if (parser.initialize()) return errors.report("the connection string could not be read"), false;
  std::printf("2. connection string \"DSN=orders;UID=clerk;PWD=...;Timeout=30\" holds %u attributes:\n",
              parser.getAttributeCount());
  printAttributes(stdout, parser, "     ");
  return true;
}

bool showParse(CommandErrors& errors) {
  const char statement[] = "SELECT id FROM orders WHERE amount > 500";
  KoParser parser;
  if (koInitParserFromText(&parser, koExampleSqlGrammar(), koExampleSqlKeywords()))
    return errors.report("the example grammar does not compile"), false;
  KoReduction* root = nullptr;
  if (parser.parse(statement, &root)) return errors.report("the statement does not parse"), false;
  std::printf("3. the example SQL grammar parses \"%s\" to:\n", statement);
  printReductionTree(stdout, root, parser.getGrammar(), 3);
  // The caller owns the tree that parse returns and deletes it once it has been printed.
  delete root;
  return true;
}

// Sorts the rows by region, then by amount descending; keeps the first 1000 in a B-tree by
// id and walks the first few.
bool showSortAndTree(CommandErrors& errors) {
  // Region bytes 0 to 7, ascending, come first, and ties are broken by the four amount bytes,
  // descending. Big-endian storage makes byte order match numeric order.
  KoSort sort(sizeof(Row));
  if (sort.addKey(0, offsetof(Row, region), sizeof Row::region) ||
      sort.addKey(KoSort::KeyDescending, offsetof(Row, amount), sizeof Row::amount))
    return errors.report("the sort keys could not be set"), false;
  std::printf("4. KoSort takes %u rows of %u bytes by region, then amount descending:\n     added", kRows,
              static_cast<uint32_t>(sizeof(Row)));
  uint32_t seed = 7;
  for (uint32_t id = 1; id <= kRows; ++id) {
    Row row = makeRow(id, &seed);
    if (sort.addRecord(&row)) return std::printf("\n"), errors.report("the rows could not be sorted"), false;
    if (id % 30000 == 0) std::printf(" %u", id);
    std::fflush(stdout);
  }
  void* record = nullptr;
  if (sort.getFirstRecord(&record)) return std::printf("\n"), errors.report("the rows could not be sorted"), false;
  std::printf(" (%s)\n", sort.isSpilled() ? "spilled to sorted runs in a temporary file" : "all in memory");
  KoTree tree(sizeof(uint32_t), sizeof(uint32_t), treeU32Compare, 0, 0, 1);
  std::printf("     first rows:");
  // This takes at most 1000 records in sorted order and stops early if the sort runs out. The tree
  // then orders them by id, not by region and amount.
  for (uint32_t n = 0; record && n < 1000; ++n) {
    const Row& row = *static_cast<const Row*>(record);
    uint32_t amount = amountOf(row);
    if (n < 3) std::printf(" %s %u (id %u);", row.region, amount, row.id);
    if (tree.add(&row.id, &amount)) return std::printf("\n"), errors.report("the B-tree could not grow"), false;
    if (sort.getNextRecord(&record)) return std::printf("\n"), errors.report("the rows could not be read"), false;
  }
  std::printf("\n     KoTree keeps the first 1000 by id; walking it from the start:");
  uint32_t id = 0, amount = 0, found = 0;
  if (tree.getFirst(&id, &amount, &found)) return std::printf("\n"), errors.report("the B-tree walk failed"), false;
  // The loop continues while found is nonzero and prints at most five id:amount pairs in the
  // tree's order.
  for (int n = 0; found && n < 5; ++n) {
    std::printf(" %u:%u", id, amount);
    if (tree.getNext(&id, &amount, &found)) return std::printf("\n"), errors.report("the B-tree walk failed"), false;
  }
  std::printf(" ...\n");
  return true;
}

bool showProfile(CommandErrors& errors, char* file) {
  char where[600];
  ntDescribeProfileFile(file, where, sizeof where);
  if (ntWriteProfileString("kotool demo", "Timeout", "30", file))
    return errors.report("the setting could not be written"), false;
  char value[64];
  ntGetProfileString("kotool demo", "Timeout", "(unset)", value, sizeof value, file);
  std::printf("5. setting [kotool demo] Timeout=30 written and read back as \"%s\" (%s)\n", value, where);
  return true;
}

bool showTrace(CommandErrors& errors, const char* file) {
  KoTrace trace;
  if (trace.initialize(nullptr, 0, file)) return errors.report("the trace file could not be made"), false;
  // The array holds seven bytes including its NUL, and only the six letters are written as hex.
  const unsigned char bytes[] = "SELECT";
  if (trace.writeLine("prepare: SELECT id FROM orders WHERE amount > 500") || trace.writeString("bytes:") ||
      trace.writeHexString(bytes, 6) || trace.writeEol())
    return errors.report("the trace could not be written"), false;
  trace.resetTrace();
  std::string text;
  readWholeFile(file, &text);
  std::printf("6. the trace file holds:\n");
  // The text is split at each '\n'. A last piece without one is printed too, and then at moves
  // past the text's end, which stops the loop.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();  // the hex line ends in one
    std::printf("     |%s\n", line.c_str());
    at = end + 1;
  }
  return true;
}

void showFailure(CommandErrors& errors) {
  // UID is given without "=" or a value. The step prints the status initialize returns and the
  // records that call leaves on the thread's list.
  const char text[] = "DSN=orders;UID";
  KoSubString source(reinterpret_cast<const unsigned char*>(text), sizeof text - 1);
  KoValueParser parser(&source, ';');
  KoStatus status = parser.initialize();
  std::printf("7. a malformed connection string \"%s\": initialize returns %u, the error list holds:\n", text,
              status);
  KoErrorList& list = errors.list();
  for (KoError* e = list.getFirstNode(); e; e = list.getNextNode())
    std::printf("     %u %s: %s\n", e->getNumber(), e->isWarning() ? "warning" : "error", recordText(e).c_str());
  // This drains the list, and only records not marked static are deleted here.
  while (KoError* e = list.removeFirstError())
    if (!e->isStatic()) delete e;
}

}  // namespace

int runDemoCommand(int argc, char** argv) {
  if (argc == 2 && isHelpSwitch(argv[1])) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc > 1) return reportBadArgument("demo", std::string("unexpected argument '") + argv[1] + "'");
  CommandErrors errors("demo");
  // installed() returning false means the error list could not be set up for this thread, which is
  // reported as out of memory.
  if (!errors.installed()) return errors.report("out of memory");
  std::printf("kocore demo: what a driver does when it prepares a statement\n");
  std::printf("1. the statement's error list is installed for this thread (it collects every record)\n");
  char profileFile[260], traceFile[260];
  // Both temporary names are made before any step runs, so if either fails, no step runs.
  if (!makeTempName(profileFile) || !makeTempName(traceFile)) return errors.report("no temporary file");
  // The && chain stops at the first step that fails, and that step has already reported its
  // record.
  bool ok = showConnectionString(errors) && showParse(errors) && showSortAndTree(errors) &&
            showProfile(errors, profileFile) && showTrace(errors, traceFile);
  // Cleanup: a file that cannot be removed leaves its record, shown with the demo's outcome.
  (void)bosFileDelete(profileFile);
  (void)bosFileDelete(traceFile);
  // A failed step returns 1 only after both temporary files have been deleted above.
  if (!ok) return 1;
  // showFailure runs only after every step has succeeded, so its own error records are never mixed
  // with a real failure's.
  showFailure(errors);
  return 0;
}
