// The trees of a set of statements with the example SQL grammar (the example driver's
// statements, the benchmark's, and more of the grammar, some failing) against the trees
// saved in data/parse_trees.txt: every node, token text and type, and every failure
// report, with the parser's compiled dispatch on and off.
#include <gtest/gtest.h>

#include <string>

#include "ko/kogramtx.h"
#include "ko/parsehooks.h"
#include "support/testdir.h"

namespace {

class Reporter : public KoParser {
 public:
  std::string reports;
  uint32_t FailProc(int16_t type, const char* text, int16_t number, const char* name, KoStateTransition* first) override {
    reports += "fail " + std::to_string(number) + " " + (name ? name : "") + " at " + std::to_string(type) + " «" +
               (text ? text : "") + "» first " + (first ? std::to_string(first->getTokenType()) : "none") + "\n";
    return 0;  // every frame reports
  }
};

void render(const KoReduction* r, int depth, std::string* out) {
  for (; r; r = r->nextSibling()) {
    *out += std::string(2 * depth, ' ') + std::to_string(r->reductNumber());
    if (r->terminal()) *out += std::string(" «") + (r->string() ? r->string() : "") + "»";
    *out += "\n";
    render(r->child(), depth + 1, out);
  }
}

std::string renderAll(Reporter& parser, const std::string& statements) {
  std::string out;
  for (size_t at = 0; at < statements.size();) {
    size_t end = statements.find('\n', at);
    if (end == std::string::npos) end = statements.size();
    const std::string text = statements.substr(at, end - at);
    at = end + 1;
    KoReduction* root = nullptr;
    parser.reports.clear();
    const KoStatus st = parser.parse(text.c_str(), &root);
    out += "### " + text + "\nstatus " + std::to_string(st) + "\n" + parser.reports;
    render(root, 0, &out);
    delete root;
  }
  return out;
}

TEST(ParseTrees, StatementsGiveTheirSavedTrees) {
  const std::string statements = readFile(KOCORE_SOURCE_DIR "/tests/tools/data/parse_statements.txt");
  const std::string saved = readFile(KOCORE_SOURCE_DIR "/tests/tools/data/parse_trees.txt");
  ASSERT_FALSE(statements.empty());
  Reporter parser;
  ASSERT_EQ(KoStatusOk, koInitParserFromText(&parser, koExampleSqlGrammar(), koExampleSqlKeywords()));
  EXPECT_EQ(saved, renderAll(parser, statements));
  koTestParserDispatch(false);
  EXPECT_EQ(saved, renderAll(parser, statements));
  koTestParserDispatch(true);
  koTestQuickTokens(false);
  EXPECT_EQ(saved, renderAll(parser, statements));
  koTestQuickTokens(true);
}

}  // namespace
