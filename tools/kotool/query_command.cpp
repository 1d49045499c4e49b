// kotool query: shows, creates and edits saved query files through KoQueryFile.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "toolsupport.h"

namespace {

const char kUsage[] =
    "usage: kotool query show FILE\n"
    "       kotool query get-section FILE NAME\n"
    "       kotool query set-section FILE NAME [TEXT]\n"
    "       kotool query remove-section FILE NAME\n"
    "       kotool query create FILE TYPE STATEMENT [DATABASE]\n"
    "\n"
    "show prints the header, the database, the statement and the sections with their\n"
    "sizes; get-section prints a section's text; set-section replaces a section's text, or\n"
    "adds the section, with TEXT or with standard input when TEXT is left out;\n"
    "remove-section drops a section; create makes a new query file (FILE must not exist)\n"
    "for a database TYPE with STATEMENT and, when given, the DATABASE it uses.\n"
    "\n"
    "Files may end their lines in \"\\r\\n\" or \"\\n\"; a changed file is written with \"\\r\\n\".\n"
    "A change is written to a scratch copy, read back and compared first: what would not\n"
    "read back as given is refused and the old file stays. So a section's text cannot hold\n"
    "a line that reads as a section header (\"[NAME]\"), begin or end with an empty line, or\n"
    "hold a NUL byte. The library then writes a new file beside the old one (the name's last\n"
    "byte made \"$\") and puts it in the old one's place, with the old one's permissions; a\n"
    "FILE that is a symbolic link stays one and the file it leads to takes the change.\n"
    "Section names compare without regard to case; get-section and remove-section fail when\n"
    "the section is not there.\n"
    "\n"
    "set-section, remove-section and create hold a lock on FILE from reading it to writing\n"
    "it (FILE.lock beside it, removed afterwards), so commands run at once on one file all\n"
    "take effect, one after the other; a command waits up to 10 seconds for another.\n"
    "\n"
    "example:\n"
    "  kotool query show orders.qry\n"
    "  kotool query set-section orders.qry NOTES \"checked by finance\"\n"
    "  kotool query create new.qry ORACLE \"select name from customers\" sales\n";

// A name that no section has: asking for it makes the reader scan the whole file.
const char kNoSection[] = "\x01kotool: no such section\x01";

std::string quoted(const std::string& file) { return "'" + file + "'"; }

// getLength bytes are copied, so a NUL inside the string is kept rather than ending it.
std::string textOf(const KoString& s) { return std::string(reinterpret_cast<const char*>(s.getData()), s.getLength()); }

bool sameName(const std::string& a, const std::string& b) {
  return strEqualCi(a.data(), static_cast<uint32_t>(a.size()), b.data(), static_cast<uint32_t>(b.size()));
}

// A section's content as people read it: "\n" line ends, without the empty line that ends
// every section in the file.
std::string readable(std::string content) {
  // One "\r\n" is dropped from a closing "\r\n\r\n", then every CR that comes before an LF is
  // removed, so "a\r\n\r\n" gives "a\n". A lone CR stays.
  if (content.size() >= 4 && content.compare(content.size() - 4, 4, "\r\n\r\n") == 0)
    content.resize(content.size() - 2);
  std::string out;
  for (size_t i = 0; i < content.size(); ++i)
    if (!(content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n')) out += content[i];
  return out;
}

// "\n" line ends made "\r\n", and a last line ended.
std::string withLineEnds(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An LF that does not already follow a CR gets one, so "a\nb" becomes "a\r\nb", and the
    // closing step makes it "a\r\nb\r\n". Empty text stays empty.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  return out;
}

// Why a section's text (with "\r\n" line ends) would not read back as given; empty when
// it would.
std::string textProblem(const std::string& text) {
  // This runs on text that already has "\r\n" line ends from withLineEnds.
  if (text.find('\0') != std::string::npos) return "the text holds a NUL byte";
  if (text.compare(0, 2, "\r\n") == 0) return "the text begins with an empty line, which reading drops";
  if (text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0)
    return "the text ends with an empty line, which reading takes for the end of the section";
  size_t number = 1;
  for (size_t at = 0; at < text.size(); ++number) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    size_t last = line.find_last_not_of(" \t");
    // Blanks and tabs after the closing bracket are ignored, so "[NOTES]  " counts as a header. A
    // line with a blank before "[" does not count, while "[]" does.
    if (line.size() >= 2 && line[0] == '[' && last != std::string::npos && line[last] == ']')
      return "line " + std::to_string(number) + " of the text, \"" + line +
             "\", would read back as the header of a section";
    // This skips the "\r\n"; after the last line, at passes the end and the loop stops.
    at = end + 2;
  }
  return "";
}

// What a reader of a query file sees in it.
struct Snapshot {
  std::string type;
  // This flag is kept apart from database so that a file with no database name differs from one
  // whose name is empty.
  bool hasDatabase = false;
  std::string database;
  std::string statement;
  std::vector<std::pair<std::string, std::string>> sections;  // name, content
};

bool takeSnapshot(KoQueryFile& q, Snapshot* s) {
  KoString statement;
  uint16_t none = 0;
  // kNoSection is asked for first so that getSections below covers the whole file. A nonzero
  // status from either call fails the snapshot.
  if (q.getSqlStmt(&statement) || q.doesSectionExist(kNoSection, &none)) return false;
  s->type = q.getDbType() ? q.getDbType() : "";
  s->hasDatabase = q.getDbName() != nullptr;
  s->database = q.getDbName() ? q.getDbName() : "";
  s->statement = textOf(statement);
  const KoSortedArray& sections = q.getSections();
  for (uint32_t i = 0; i < sections.getCount(); ++i) {
    const SectionInfo* info = static_cast<const SectionInfo*>(sections.getAt(i));
    // Sections marked removed are left out, so a removal shows up as a missing section.
    if (info->isRemoved()) continue;
    KoString content;
    std::string name = textOf(info->getName());
    if (q.getSectionChunk(name.c_str(), &content)) return false;
    s->sections.emplace_back(name, textOf(content));
  }
  return true;
}

// The first thing in which got differs from expected, in words; empty when none does.
std::string difference(const Snapshot& expected, const Snapshot& got) {
  // The fields are compared in a fixed order: type, database, statement, then sections. The first
  // difference found is the one named.
  if (expected.type != got.type) return "the database type";
  if (expected.hasDatabase != got.hasDatabase || expected.database != got.database) return "the database";
  if (expected.statement != got.statement) return "the statement";
  for (const auto& e : expected.sections) {
    const std::pair<std::string, std::string>* match = nullptr;
    // Names match without regard to case; where names are duplicated, the last match is the one
    // compared.
    for (const auto& g : got.sections)
      if (sameName(e.first, g.first)) match = &g;
    if (!match || match->second != e.second) return "the section [" + e.first + "]";
  }
  // This second pass catches a section that appears only in what was read back.
  for (const auto& g : got.sections) {
    bool known = false;
    for (const auto& e : expected.sections) known = known || sameName(e.first, g.first);
    if (!known) return "a section [" + g.first + "] that was not there";
  }
  return "";
}

// A file of this command's own in the temporary directory, removed at the end.
class Scratch {
 public:
  // The destructor removes a file only when name_ is not empty, and copying is deleted so that
  // each file is removed once.
  Scratch() = default;
  ~Scratch() {
    if (*name_) std::remove(name_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // The exit status: 0 when made.
  int make(const char* purpose, CommandErrors& errors) {
    int32_t handle = 0;
    // name_ is passed in empty with kBosOpenTemporary, as in the demo. The file is closed at once,
    // and only its name is used.
    if (bosFileOpen(name_, kBosOpenTemporary | kBosOpenReadWrite, &handle))
      return errors.report((std::string("no temporary file for ") + purpose).c_str());
    if (bosFileClose(handle)) return errors.report("a temporary file cannot be closed");
    return 0;
  }
  const char* name() const { return name_; }

 private:
  char name_[260] = "";
};

// How long a command waits for another writer of the same file.
constexpr uint32_t kLockWaitSeconds = 10;

// The lock that the commands which change a file hold from reading it to writing it.
class WriterLock {
 public:
  WriterLock() = default;
  // This runs on every exit path, including when take was never called or failed, with lock_ still
  // in its initial {0, ""} state.
  ~WriterLock() { bosUnlockFile(&lock_); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  // The exit status: 0 when held.
  int take(const char* file, CommandErrors& errors) {
    // The wait is given in milliseconds, so 10 seconds become 10000.
    if (!bosLockFile(file, kLockWaitSeconds * 1000, &lock_)) return 0;
    // kMsgRegionLocked as the last error is taken to mean the wait ran out, and that is reported
    // with the file named as unchanged. Any other failure goes through the error list.
    if (KoErrorKeeper::getLastErrorNumber() == kMsgRegionLocked)
      return reportFailure("query", "another writer kept " + quoted(file) + " locked for " +
                                        std::to_string(kLockWaitSeconds) + " seconds (" + quoted(file) +
                                        " is unchanged)");
    return errors.report("the file cannot be locked for writing");
  }

 private:
  BosFileLock lock_{0, ""};
};

// The file opened for reading. A file with "\n" line ends is read from a copy with "\r\n"
// ones in the temporary directory (the library reads "\r\n" lines), removed at the end.
class Source {
 public:
  explicit Source(const char* file) : file_(file) {}
  ~Source() { (void)query.closeFile(); }  // the command's outcome is decided by now
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // The exit status: 0 when open.
  int open(CommandErrors& errors) {
    std::string bytes;
    if (!readWholeFile(file_.c_str(), &bytes))
      return reportFailure("query", "cannot read " + quoted(file_) + ": " + errnoReason(errno));
    // Only the first line end is checked. If it is "\r\n", or the file has no LF at all, the file
    // is read as it is. If it is a bare "\n", the whole file is converted.
    size_t lf = bytes.find('\n');
    std::string name = file_;
    if (lf != std::string::npos && (lf == 0 || bytes[lf - 1] != '\r')) {
      if (int status = copy_.make("a copy with \"\\r\\n\" line ends", errors)) return status;
      const char* temporary = copy_.name();
      name = temporary;
      std::string crlf = withLineEnds(bytes);
      // withLineEnds ends an unended last line with "\r\n", and those two bytes come off again so
      // the copy matches the original there. bytes is not empty here, since an LF was found.
      if (bytes.back() != '\n') crlf.resize(crlf.size() - 2);  // a last line without an end keeps none
      std::FILE* f = std::fopen(temporary, "wb");
      bool written = f && std::fwrite(crlf.data(), 1, crlf.size(), f) == crlf.size();
      int error = errno;
      // A close failure replaces the error only when the write itself had succeeded, so the first
      // cause is kept.
      if (f && std::fclose(f) != 0 && written) written = false, error = errno;
      if (!written) return reportFailure("query", "cannot write a temporary copy: " + errnoReason(error));
      // The library names the file in its own form (made absolute; upper-cased on Windows).
      errors.addAlias(temporary, file_);
      // Both the name as made and its full form from bosfpath are mapped to the user's file name,
      // since records may carry either.
      char full[260];
      std::strcpy(full, temporary);
      if (bosfpath(full)) return errors.report("the temporary copy has no full name");
      errors.addAlias(full, file_);
    }
    // This opens either the user's file or the converted copy.
    if (query.openFile(name.c_str())) return errors.report("the query file cannot be read");
    return 0;
  }

  // This member is public so that run and show can work on the open file directly.
  KoQueryFile query;

 private:
  std::string file_;
  // ~Source closes query in its body, before the members are destroyed, so the copy is closed
  // before copy_ removes it.
  Scratch copy_;
};

// Writes q to a scratch copy, reads that back and compares it with expected; when it
// matches, the library saves what was read back as file, through its own twin beside it.
// The exit status.
int commit(KoQueryFile& q, const Snapshot& expected, const std::string& file, CommandErrors& errors) {
  // The scratch file is removed when commit returns, whatever the outcome.
  Scratch scratch;
  if (int status = scratch.make("a scratch copy", errors)) return status;
  // saveAndClose closes q, and afterwards only wasLastSaveEnciphered is asked of it.
  if (q.setWriteFileName(scratch.name()) || q.saveAndClose()) return errors.report("the file cannot be written");
  KoQueryFile check;
  Snapshot got;
  if (check.openFile(scratch.name()) || !takeSnapshot(check, &got))
    return errors.report("the written file cannot be read back");
  std::string differs = difference(expected, got);
  if (!differs.empty())
    return reportFailure("query", "refused: " + differs + " would not read back as given (" + quoted(file) +
                                      " is unchanged)");
  // The final file is written enciphered exactly when the scratch save was.
  check.setWriteEnciphered(q.wasLastSaveEnciphered());
  // What is saved is check, the content that was read back and matched, not q.
  if (check.saveAs(file.c_str())) return errors.report("the file cannot be written");
  if (check.closeFile()) return errors.report("the written file cannot be closed");
  return 0;
}

std::string countLines(const std::string& text) {
  // This counts LF bytes plus one for an unended last line, so "a\nb" and "a\nb\n" both give "2
  // lines".
  if (text.empty()) return "empty";
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (text.back() != '\n') ++lines;
  return std::to_string(lines) + (lines == 1 ? " line" : " lines");
}

int show(Source& source, CommandErrors& errors) {
  Snapshot s;
  if (!takeSnapshot(source.query, &s)) return errors.report("the query file cannot be read");
  KoQueryFile& q = source.query;
  std::printf("database type: %s\n", s.type.c_str());
  std::printf("version: %u.%u.%u\n", q.getMajorVersion(), q.getMinorVersion(), q.getThirdVersion());
  // The cipher level is printed only when it is nonzero.
  if (q.getCipherLevel()) std::printf("cipher level: %u\n", q.getCipherLevel());
  if (s.hasDatabase) std::printf("database: %s\n", s.database.c_str());
  std::printf("statement: %s\n", readable(s.statement).c_str());
  std::printf(s.sections.empty() ? "sections: none\n" : "sections:\n");
  for (const auto& section : s.sections)
    std::printf("  [%s] %s\n", section.first.c_str(), countLines(readable(section.second)).c_str());
  return 0;
}

// The section's existence; the exit status of a failure, else 0.
int requireSection(KoQueryFile& q, const char* file, const char* section, CommandErrors& errors) {
  uint16_t exists = 0;
  // A read failure and a missing section are told apart. The first goes through the error list,
  // and the second is reported with the section and file named.
  if (q.doesSectionExist(section, &exists)) return errors.report("the query file cannot be read");
  if (!exists) return reportFailure("query", "no section [" + std::string(section) + "] in " + quoted(file));
  return 0;
}

std::string readStandardInput() {
  std::string text;
  char buffer[4096];
  size_t n;
  bosBinaryStream(0);
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, n);
  return text;
}

// Any byte below 0x20, or DEL, counts, tab included, so "a\tb" is refused. Bytes from 0x80 up
// pass.
bool hasControl(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

int create(const char* file, const std::string& type, const std::string& statement, const char* database,
           CommandErrors& errors) {
  // The type is refused when it is empty, holds a control byte or "(", or starts or ends with a
  // blank.
  if (type.empty() || hasControl(type) || type.find('(') != std::string::npos || type.front() == ' ' ||
      type.back() == ' ')
    return reportBadArgument("query", "the database type must be one line without \"(\" or blanks at its ends");
  // The statement needs some byte other than a blank, a tab or ";", so " ; " is refused.
  if (statement.find_first_not_of(" \t;") == std::string::npos || hasControl(statement))
    return reportBadArgument("query", "the statement must be one line that is not empty");
  // A database name, when given, must be non-empty and hold no blank, tab, ";" or control byte.
  if (database && (!*database || std::strpbrk(database, " \t;") || hasControl(database)))
    return reportBadArgument("query", "the database name must be one word");
  // The lock is taken before the existence check, so two creates on one file cannot both find it
  // missing.
  WriterLock lock;
  if (int status = lock.take(file, errors)) return status;
  if (std::FILE* f = std::fopen(file, "rb")) {
    std::fclose(f);
    return reportFailure("query", quoted(file) + " already exists");
  }
  // If fopen fails for a reason other than ENOENT, such as a directory it may not enter, the
  // command stops with that reason.
  if (errno != ENOENT) return reportFailure("query", "cannot create " + quoted(file) + ": " + errnoReason(errno));
  KoQueryFile q;
  if (q.initialize(type.c_str(), statement.data(), static_cast<uint32_t>(statement.size())) ||
      (database && q.setDbName(database)))
    return errors.report("the query cannot be made");
  Snapshot expected;
  expected.type = type;
  expected.hasDatabase = database != nullptr;
  expected.database = database ? database : "";
  // As the reader gives it back: trailing blanks and one ";" go.
  expected.statement = statement.substr(0, statement.find_last_not_of(" \t") + 1);
  // By now the statement holds a non-blank byte, so find_last_not_of never returns npos, and
  // "select a;  " becomes "select a;" and then "select a".
  if (expected.statement.back() == ';') expected.statement.pop_back();
  if (int status = commit(q, expected, file, errors)) return status;
  std::printf("created %s: %s query%s%s\n", file, type.c_str(), database ? " on " : "", database ? database : "");
  return 0;
}

int run(int argc, char** argv, CommandErrors& errors) {
  if (argc < 2)
    return reportBadArgument("query", "missing the action (show, get-section, set-section, remove-section or create)");
  std::string action = argv[1];
  // least and most bound the arguments after the file: set-section takes NAME and an optional
  // TEXT, and create takes TYPE, STATEMENT and an optional DATABASE.
  struct Shape {
    const char* action;
    int least, most;  // arguments after the file
  } const shapes[] = {{"show", 0, 0}, {"get-section", 1, 1}, {"set-section", 1, 2}, {"remove-section", 1, 1},
                      {"create", 2, 3}};
  const Shape* shape = nullptr;
  for (const Shape& s : shapes)
    if (action == s.action) shape = &s;
  if (!shape)
    return reportBadArgument("query", (action[0] == '-' ? "unknown option '" : "unknown action '") + action + "'");
  if (argc < 3) return reportBadArgument("query", "missing the query file");
  // operands counts what follows the file, and argc here includes the action as argv[1].
  int operands = argc - 3;
  if (operands < shape->least)
    return reportBadArgument("query", action == "create" ? "missing the database type and the statement"
                                                         : "missing the section name");
  if (operands > shape->most) return reportBadArgument("query", "too many arguments");
  const char* file = argv[2];
  if (!*file) return reportBadArgument("query", "empty file name");
  if (std::strlen(file) > 250) return reportBadArgument("query", "the file name is longer than 250 bytes");
  // create needs no section and no source, so it returns before the section checks. argv[3] and
  // argv[4] exist because least is 2.
  if (action == "create") return create(file, argv[3], argv[4], operands > 2 ? argv[5] : nullptr, errors);
  const char* section = operands > 0 ? argv[3] : nullptr;
  if (section && (!*section || hasControl(section)))
    return reportBadArgument("query", "a section name is one line that is not empty");

  WriterLock lock;  // before the source, so that it is released after the source is closed
  // show and get-section only read the file, so they take no lock.
  if (action != "show" && action != "get-section")
    if (int status = lock.take(file, errors)) return status;
  Source source(file);
  if (int status = source.open(errors)) return status;
  KoQueryFile& q = source.query;
  if (action == "show") return show(source, errors);
  if (action == "get-section") {
    if (int status = requireSection(q, file, section, errors)) return status;
    KoString content;
    if (q.getSectionChunk(section, &content)) return errors.report("the section cannot be read");
    std::string text = readable(textOf(content));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  std::string text;
  if (action == "set-section") {
    // TEXT or standard input first gets "\r\n" line ends, the form that textProblem checks and
    // that the file is written in.
    text = withLineEnds(operands > 1 ? std::string(argv[4]) : readStandardInput());
    std::string problem = textProblem(text);
    if (!problem.empty())
      return reportFailure("query", "refused: " + problem + " (" + quoted(file) + " is unchanged)");
    // Nothing is written yet: the change is made in q and reaches the file only through commit.
    if (q.setHugeSectionChunk(section, text.data(), static_cast<uint32_t>(text.size())))
      return errors.report("the section cannot be set");
  } else {
    // remove-section fails on a missing section before anything is changed.
    if (int status = requireSection(q, file, section, errors)) return status;
    if (q.removeSection(section)) return errors.report("the section cannot be removed");
  }
  Snapshot expected;
  // The expected view is taken from the edited q itself, so commit checks the scratch copy against
  // exactly what q holds.
  if (!takeSnapshot(q, &expected)) return errors.report("the query file cannot be read");
  q.setWriteEnciphered(q.getCipherLevel() != 0);  // an enciphered file stays so where it can
  if (int status = commit(q, expected, file, errors)) return status;
  if (action == "set-section")
    std::printf("set [%s] in %s: %s\n", section, file, countLines(readable(text)).c_str());
  else
    std::printf("removed [%s] from %s\n", section, file);
  return 0;
}

}  // namespace

int runQueryCommand(int argc, char** argv) {
  // Unlike connstr and parse, help is taken as the first argument even when more arguments follow.
  if (argc >= 2 && isHelpSwitch(argv[1])) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  CommandErrors errors("query");
  return run(argc, argv, errors);
}
