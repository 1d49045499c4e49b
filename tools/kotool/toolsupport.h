// What every kotool command shares: the help switch, the one-line reports of a bad command
// line (exit status 2) and of work that failed (exit status 1, with the system's reason or
// the library's error records), the error list a command runs under, and the two printers
// the demo shares with connstr and parse.
#ifndef KOTOOL_TOOLSUPPORT_H
#define KOTOOL_TOOLSUPPORT_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ko/ko.h"

bool isHelpSwitch(const char* arg);

// Prints "kotool COMMAND: problem (try kotool COMMAND --help)"; returns 2.
int reportBadArgument(const char* command, const std::string& problem);
// Prints "kotool COMMAND: problem"; returns 1.
int reportFailure(const char* command, const std::string& problem);
// The system's words for an errno value (from the C library, on both targets).
std::string errnoReason(int error);
// An error record's text as one tidy line: blanks trimmed at both ends and runs of blanks
// made one; with the system's words for its native error, when it has one, in parentheses.
std::string recordText(KoError* record);

// The calling thread's error list for one command's run: a list that collects every record,
// installed by the constructor, given up and emptied by the destructor.
class CommandErrors {
 public:
  explicit CommandErrors(const char* command);
  ~CommandErrors();
  CommandErrors(const CommandErrors&) = delete;
  CommandErrors& operator=(const CommandErrors&) = delete;

  // False when the list could not be installed (no memory for the thread's record).
  bool installed() const { return installed_; }
  KoErrorList& list() { return list_; }
  // Prints "kotool COMMAND: text" on one line: the records' texts joined by "; ", or the
  // fallback when there is none, then the context in parentheses when one is given;
  // returns 1. The list is emptied.
  int report(const char* fallback, const std::string& context = "");
  // Texts that name the file from (a working copy) name the file to instead.
  void addAlias(const std::string& from, const std::string& to) { aliases_.emplace_back(from, to); }

 private:
  const char* command_;
  std::vector<std::pair<std::string, std::string>> aliases_;
  KoErrorList list_;
  bool installed_;
};

// The file's bytes; false with errno set when it cannot be opened or read.
bool readWholeFile(const char* path, std::string* out);

// Connection-string attributes as KEY=value lines in order, each after indent; the values of
// PWD and PASSWORD are shown as ***.
void printAttributes(std::FILE* out, KoValueParser& parser, const char* indent);

// What a token type is, for people: a keyword's spelling, a punctuation character, a kind.
std::string describeTokenType(int16_t type, const KoKeywordList* keywords);

// A reduction tree, one node a line indented by depth: productions by name and number,
// tokens by text and kind.
void printReductionTree(std::FILE* out, const KoReduction* root, const KoGrammar* grammar, int depth);

#endif
