// kotool query: looks into a query file and changes its sections through KoQueryFile.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "toolsupport.h"

namespace {

const char kUsage[] =
    "usage: kotool query show FILE\n"
    "       kotool query get-section FILE NAME\n"
    "       kotool query set-section FILE NAME [TEXT]\n"
    "       kotool query remove-section FILE NAME\n"
    "\n"
    "show prints the header, the statement and the sections with their sizes;\n"
    "get-section prints a section's content; set-section replaces (or adds) it with\n"
    "TEXT, or with standard input when TEXT is left out; remove-section drops it.\n"
    "The changes are saved in place; the old file stays until the new one is written.\n"
    "Section names compare without regard to case.\n"
    "\n"
    "example:\n"
    "  kotool query show orders.qry\n"
    "  kotool query set-section orders.qry NOTES \"checked by finance\"\n";

// Lines end in "\n" on the terminal; the file keeps "\r\n".
void printText(const KoSubString& text) {
  const unsigned char* p = text.getData();
  for (uint32_t i = 0; i < text.getLength(); ++i) {
    if (p[i] == '\r' && i + 1 < text.getLength() && p[i + 1] == '\n') continue;
    std::fputc(p[i], stdout);
  }
}

std::string withLineEnds(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  return out;
}

std::string readStandardInput() {
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, n);
  return text;
}

int show(KoQueryFile& q, CommandErrors& errors) {
  KoString statement;
  uint32_t first = 0;
  if (q.getSqlStmt(&statement) || q.getFirstSectionOffset(&first)) return errors.report("failed");
  std::printf("database type: %s\n", q.getDbType() ? q.getDbType() : "");
  std::printf("version: %u.%u.%u\n", q.getMajorVersion(), q.getMinorVersion(), q.getThirdVersion());
  if (q.getCipherLevel()) std::printf("cipher level: %u\n", q.getCipherLevel());
  if (q.getDbName()) std::printf("database: %s\n", q.getDbName());
  std::printf("statement: ");
  printText(statement);
  std::printf("\nsections:\n");
  const KoSortedArray& sections = q.getSections();
  for (uint32_t i = 0; i < sections.getCount(); ++i) {
    const SectionInfo* s = static_cast<const SectionInfo*>(sections.getAt(i));
    KoString name, content;
    if (name.concat(s->getName().getData(), s->getName().getLength()) || q.getSectionChunk(name.getText(), &content))
      return errors.report("failed");
    std::printf("  [%s] %u bytes\n", name.getText(), content.getLength());
  }
  return 0;
}

int run(int argc, char** argv, CommandErrors& errors) {
  if (argc < 2) return reportBadArgument("query", "missing the action (show, get-section, set-section or remove-section)");
  std::string action = argv[1];
  bool known = action == "show" || action == "get-section" || action == "set-section" || action == "remove-section";
  if (!known) return reportBadArgument("query", ("unknown action '" + action + "'").c_str());
  if (argc < 3) return reportBadArgument("query", "missing the query file");
  int wanted = action == "show" ? 3 : action == "set-section" ? 5 : 4;
  if (argc < (action == "set-section" ? 4 : wanted)) return reportBadArgument("query", "missing the section name");
  if (argc > wanted) return reportBadArgument("query", "too many arguments");
  const char* file = argv[2];
  const char* section = argc > 3 ? argv[3] : nullptr;
  if (std::strlen(file) > 255) return reportBadArgument("query", "the file name is longer than 255 bytes");

  KoQueryFile q;
  if (q.openFile(file)) return errors.report("failed");
  if (action == "show") return show(q, errors);
  if (action == "get-section") {
    KoString content;
    if (q.getSectionChunk(section, &content)) return errors.report("failed");
    printText(content);
    return 0;
  }
  if (action == "set-section") {
    std::string text = withLineEnds(argc > 4 ? std::string(argv[4]) : readStandardInput());
    if (q.setHugeSectionChunk(section, text.data(), static_cast<uint32_t>(text.size()))) return errors.report("failed");
  } else if (q.removeSection(section)) {
    return errors.report("failed");
  }
  if (q.saveAndClose()) return errors.report("failed");
  return 0;
}

}  // namespace

int runQueryCommand(int argc, char** argv) {
  if (argc >= 2 && isHelpSwitch(argv[1])) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  CommandErrors errors("query");
  return run(argc, argv, errors);
}
