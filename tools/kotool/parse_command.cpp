// kotool parse: parses one statement with a grammar (the example SQL grammar unless files
// are given) and prints the tree of reductions, or where the parse failed.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "ko/ko.h"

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

int badArgument(const std::string& problem) {
  std::fprintf(stderr, "kotool parse: %s (try kotool parse --help)\n", problem.c_str());
  return 2;
}

bool readFile(const char* path, std::string* out) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Prints the thread's error records and clears the list.
int libraryFailure(KoErrorList& errors, const char* fallback) {
  KoString text;
  if (errors.getLastError() && !errors.concatErrors(&text, ' ') && text.getLength())
    std::fprintf(stderr, "kotool parse: %.*s\n", static_cast<int>(text.getLength()), text.getData());
  else
    std::fprintf(stderr, "kotool parse: %s\n", fallback);
  return 1;
}

const char kPunctuation[] = "~`!@#$%^&*()-_+=|\\{[}]:;\"'<,>.?/";

// What a token type is, for people: a keyword's spelling, a punctuation character, a kind.
std::string describe(int16_t type, const KoKeywordList* keywords) {
  switch (type) {
    case lxNone: return "a character no token starts with";
    case lxEnd: return "end of text";
    case lxQuoted: return "quoted literal";
    case lxUnterminated: return "unterminated literal";
    case lxIdentifier: return "identifier";
    case lxNumber: return "number";
    case lxLiteralQuote: return "quote";
    case lxLiteralContents: return "literal contents";
    default: break;
  }
  if (type >= 8 && type <= 39) return std::string("'") + kPunctuation[type - 8] + "'";
  const unsigned char* k = keywords ? keywords->getKeywords() : nullptr;
  for (; k && *k; k += std::strlen(reinterpret_cast<const char*>(k)) + 3) {
    const size_t n = std::strlen(reinterpret_cast<const char*>(k));
    if (static_cast<int16_t>(k[n + 1] | (k[n + 2] << 8)) == type)
      return std::string("keyword ") + reinterpret_cast<const char*>(k);
  }
  return "type " + std::to_string(type);
}

class ReportingParser : public KoParser {
 public:
  uint32_t FailProc(int16_t type, const char* text, int16_t number, const char* name,
                    KoStateTransition* first) override {
    if (frames_.empty()) {
      token_ = describe(type, getGrammar()->getKeywordList());
      if (text && *text) token_ = "\"" + std::string(text) + "\" (" + token_ + ")";
      for (KoStateTransition* t = first; t; t = t->nextTransition()) {
        std::string one = t->getTokenString() ? "\"" + std::string(t->getTokenString()) + "\""
                                              : describe(t->getTokenType(), getGrammar()->getKeywordList());
        if (expected_.find(one) == std::string::npos) expected_ += (expected_.empty() ? "" : ", ") + one;
      }
    }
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

const char* productionName(const KoGrammar* g, int16_t number) {
  for (KoProduction* p = g->getProductions(); p; p = p->nextProduction())
    if (p->getNumber() == number) return p->getName();
  return "?";
}

void printTree(const KoReduction* r, const KoGrammar* g, int depth) {
  for (; r; r = r->nextSibling()) {
    if (r->terminal())
      std::printf("%*s%s  (%s)\n", depth * 2, "", r->string() ? r->string() : "",
                  describe(r->reductNumber(), g->getKeywordList()).c_str());
    else
      std::printf("%*s%s  (%d)\n", depth * 2, "", productionName(g, r->reductNumber()), r->reductNumber());
    printTree(r->child(), g, depth + 1);
  }
}

struct Options {
  const char* grammar = nullptr;
  const char* keywords = nullptr;
  const char* goal = nullptr;
  const char* statement = nullptr;
};

int readOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char** target = !std::strcmp(arg, "--grammar")    ? &o->grammar
                          : !std::strcmp(arg, "--keywords") ? &o->keywords
                          : !std::strcmp(arg, "--goal")     ? &o->goal
                                                            : nullptr;
    if (target) {
      if (i + 1 >= argc) return badArgument(std::string(arg) + " needs a value");
      *target = argv[++i];
    } else if (arg[0] == '-' && arg[1] == '-') {
      return badArgument(std::string("unknown option '") + arg + "'");
    } else if (o->statement) {
      return badArgument("one statement only (put it in quotes)");
    } else {
      o->statement = arg;
    }
  }
  if (!o->statement) return badArgument("no statement given");
  if (!o->grammar != !o->keywords) return badArgument("--grammar and --keywords go together");
  return 0;
}

int run(const Options& o, KoErrorList& errors) {
  std::string grammarText, keywordText;
  if (o.grammar) {
    if (!readFile(o.grammar, &grammarText)) return badArgument(std::string("cannot read '") + o.grammar + "'");
    if (!readFile(o.keywords, &keywordText)) return badArgument(std::string("cannot read '") + o.keywords + "'");
  } else {
    grammarText = koExampleSqlGrammar();
    keywordText = koExampleSqlKeywords();
  }
  ReportingParser parser;
  if (koInitParserFromText(&parser, grammarText.c_str(), keywordText.c_str()))
    return libraryFailure(errors, "the grammar does not compile (see the rules in examples/sql/grammar.txt)");
  if (o.goal && parser.changeGoal(o.goal)) return badArgument(std::string("no production named '") + o.goal + "'");
  KoReduction* root = nullptr;
  if (parser.parse(o.statement, &root)) {
    if (errors.getLastError()) return libraryFailure(errors, "");
    parser.print();
    return 1;
  }
  printTree(root, parser.getGrammar(), 0);
  delete root;
  return 0;
}

}  // namespace

int runParseCommand(int argc, char** argv) {
  if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options o;
  if (int status = readOptions(argc, argv, &o)) return status;
  KoErrorList errors(nullptr, 0);
  KoErrorKeeper::setErrorList(&errors);
  int status = run(o, errors);
  KoErrorKeeper::giveUpErrorList();
  while (KoError* e = errors.removeFirstError())
    if (!e->isStatic()) delete e;
  return status;
}
