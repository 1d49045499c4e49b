// KoParser with the example SQL grammar on arbitrary text: every parse ends with a tree or a
// clean failure and leaves nothing allocated; an accepted text's tree holds, leaf by leaf,
// the tokens the lexer reads from it (a literal's inside as one token).
//
// Input: flags byte (bit 0 code page 932), then the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ko/kodbcs.h"
#include "ko/kogramtx.h"
#include "ko/corehooks.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void leaves(const KoReduction* r, const KoReduction* parent, std::vector<std::string>& out) {
  const KoReduction* prev = nullptr;
  for (; r; prev = r, r = r->nextSibling()) {
    check(r->parent() == parent && r->prevSibling() == prev);
    if (r->terminal()) {
      check(r->child() == nullptr && r->reductNumber() < 1000);
      out.push_back(r->string() ? r->string() : "");
    } else {
      check(r->reductNumber() >= 1000);
      leaves(r->child(), r, out);
    }
  }
}

// The lexer's tokens, with each literal's inside taken whole as the grammar does.
std::vector<std::string> tokens(const char* text, KoKeywordList* keywords) {
  std::vector<std::string> out;
  KoLexer lx(text, keywords);
  for (;;) {
    int16_t type = 0;
    const char* t = nullptr;
    check(lx.nextToken(&type, &t) == KoStatusOk);
    if (type == lxEnd) return out;
    out.push_back(t);
    if (type == lxLiteralQuote && lx.inLiteral()) {
      check(lx.takeLiteralContents(&t) == KoStatusOk);
      out.push_back(t);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (koSetAnsiCodePage(data[0] & 1 ? 932 : 1252) != KoStatusOk) std::abort();
  static KoParser* parser = [] {
    KoParser* p = new KoParser;
    check(p && koInitParserFromText(p, koExampleSqlGrammar(), koExampleSqlKeywords()) == KoStatusOk);
    return p;
  }();
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (text.size() > 2000) text.resize(2000);
  text = text.c_str();

  const int32_t before = koTestLiveAllocations();
  KoReduction* root = reinterpret_cast<KoReduction*>(1);
  KoStatus st = parser->parse(text.c_str(), &root);
  check((st == KoStatusOk) == (root != nullptr));
  if (root) {
    check(!root->terminal() && root->reductNumber() == 1000);
    std::vector<std::string> got;
    leaves(root->child(), root, got);
    check(got == tokens(text.c_str(), parser->getGrammar()->getKeywordList()));
    delete root;
  }
  check(koTestLiveAllocations() == before);
  return 0;
}
