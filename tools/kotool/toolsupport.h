// What every kotool command shares: the help switch, the one-line report of a bad argument
// (exit status 2), the error list a command runs under and the report of a library failure
// from its records (exit status 1), and the two printers the demo shares with connstr and
// parse.
#ifndef KOTOOL_TOOLSUPPORT_H
#define KOTOOL_TOOLSUPPORT_H

#include <cstdio>
#include <string>

#include "ko/ko.h"

bool isHelpSwitch(const char* arg);

// Prints "kotool COMMAND: problem (try kotool COMMAND --help)"; returns 2.
int reportBadArgument(const char* command, const std::string& problem);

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
  // Prints "kotool COMMAND: text" for each record, or the fallback when there is none;
  // returns 1.
  int report(const char* fallback);

 private:
  const char* command_;
  KoErrorList list_;
  bool installed_;
};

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
