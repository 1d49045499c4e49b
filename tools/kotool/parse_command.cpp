// kotool parse: parses one statement with a grammar (the example SQL grammar unless files
// are given) and prints the tree of reductions, or where the parse failed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "toolsupport.h"

namespace {

const char kUsage[] =
    "usage: kotool parse [--grammar FILE --keywords FILE] [--goal NAME] STATEMENT\n"
    "\n"
    "Parses STATEMENT and prints its tree: productions by name and number, tokens by text\n"
    "and type, one a line, indented by depth. Without --grammar and --keywords the example\n"
    "SQL grammar is used (examples/sql). --goal starts from another production. A statement\n"
    "that does not parse prints the token where it stopped and the productions open there.\n"
    "\n"
    "example:\n"
    "  kotool parse \"SELECT a, b FROM t WHERE a > 1\"\n";

// FailProc is overridden to build one message describing a failed parse. The first call records
// the token and what could follow it, and every call adds a line naming a production.
class ReportingParser : public KoParser {
 public:
  uint32_t FailProc(int16_t type, const char* text, int16_t number, const char* name,
                    KoStateTransition* first) override {
    if (frames_.empty()) {
      token_ = describeTokenType(type, getGrammar()->getKeywordList());
      // Token text, when there is any, wraps the type description, so WHERE becomes "WHERE"
      // (TYPE), where TYPE stands for describeTokenType's text.
      if (text && *text) token_ = "\"" + std::string(text) + "\" (" + token_ + ")";
      for (KoStateTransition* t = first; t; t = t->nextTransition()) {
        // A transition on a fixed token string shows that string in quotes; otherwise the token
        // type is described.
        std::string one = t->getTokenString() ? "\"" + std::string(t->getTokenString()) + "\""
                                              : describeTokenType(t->getTokenType(), getGrammar()->getKeywordList());
        // Each expected item is added once, and the items are separated by commas.
        if (expected_.find(one) == std::string::npos) expected_ += (expected_.empty() ? "" : ", ") + one;
      }
    }
    // A production without a name is shown as "?", and the leading newline puts each frame on its
    // own line under the message.
    frames_ += "\n  in " + std::string(name ? name : "?") + " (" + std::to_string(number) + ")";
    return 0;
  }
  void print() const {
    std::fprintf(stderr, "kotool parse: the statement does not parse: stopped at %s%s%s%s\n", token_.c_str(),
                 expected_.empty() ? "" : "; expected ", expected_.c_str(), frames_.c_str());
  }

 private:
  std::string token_, expected_, frames_;
};

struct Options {
  const char* grammar = nullptr;
  const char* keywords = nullptr;
  const char* goal = nullptr;
  const char* statement = nullptr;
};

int readOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A known option consumes the next argument, and any other word starting with "--" is refused.
    // Anything else, including "-" or "-x", is taken as the statement.
    const char** target = !std::strcmp(arg, "--grammar")    ? &o->grammar
                          : !std::strcmp(arg, "--keywords") ? &o->keywords
                          : !std::strcmp(arg, "--goal")     ? &o->goal
                                                            : nullptr;
    if (target) {
      // An option given as the last argument has no value.
      if (i + 1 >= argc) return reportBadArgument("parse", std::string(arg) + " needs a value");
      *target = argv[++i];
    } else if (arg[0] == '-' && arg[1] == '-') {
      return reportBadArgument("parse", std::string("unknown option '") + arg + "'");
    } else if (o->statement) {
      return reportBadArgument("parse", "one statement only (put it in quotes)");
    } else {
      o->statement = arg;
    }
  }
  if (!o->statement) return reportBadArgument("parse", "no statement given");
  // This is true when exactly one of the two is given, so --grammar alone is refused.
  if (!o->grammar != !o->keywords) return reportBadArgument("parse", "--grammar and --keywords go together");
  return 0;
}

int run(const Options& o, CommandErrors& errors) {
  std::string grammarText, keywordText;
  if (o.grammar) {
    // Each file is read into its own string, and errno from a failed read gives the reason.
    for (const char* file : {o.grammar, o.keywords})
      if (!readWholeFile(file, file == o.grammar ? &grammarText : &keywordText))
        return reportFailure("parse", std::string("cannot read '") + file + "': " + errnoReason(errno));
  } else {
    grammarText = koExampleSqlGrammar();
    keywordText = koExampleSqlKeywords();
  }
  ReportingParser parser;
  if (koInitParserFromText(&parser, grammarText.c_str(), keywordText.c_str()))
    return errors.report("the grammar does not compile (see the rules in examples/sql/grammar.txt)");
  // A nonzero result from changeGoal is taken to mean the name matches no production, which is a
  // command-line error.
  if (o.goal && parser.changeGoal(o.goal)) return reportBadArgument("parse", std::string("no production named '") + o.goal + "'");
  KoReduction* root = nullptr;
  if (parser.parse(o.statement, &root)) {
    // When the library has left an error record, that record is reported. Otherwise the
    // description that FailProc built is printed and the exit status is 1.
    if (errors.list().getLastError()) return errors.report("the statement does not parse");
    parser.print();
    return 1;
  }
  printReductionTree(stdout, root, parser.getGrammar(), 0);
  delete root;
  return 0;
}

}  // namespace

int runParseCommand(int argc, char** argv) {
  // Help counts only as the sole argument; with more arguments it reaches readOptions and is
  // handled there like any other argument.
  if (argc == 2 && isHelpSwitch(argv[1])) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options o;
  if (int status = readOptions(argc, argv, &o)) return status;
  CommandErrors errors("parse");
  return run(o, errors);
}
