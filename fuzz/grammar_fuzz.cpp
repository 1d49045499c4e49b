// KoGrammar compiling arbitrary grammar images: every image either compiles or fails
// cleanly (not OK, no productions, nothing allocated left), within bounded work. The first
// bytes choose a keyword image; the rest is the grammar image, offered at exactly its size
// so that a read past it is caught. A grammar that compiles also parses a short text taken
// from the input, which must end with a tree or a clean failure.
//
// Input: keyword image length byte, the keyword image (or, with length 0, a fixed SQL
// list), text length byte, the text, then the grammar image.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ko/koparse.h"
#include "ko/corehooks.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const char kSqlImage[] = "SELECT\0\xE8\x03" "FROM\0\xE9\x03" "WHERE\0\xEA\x03" "AND\0\xEB\x03" "LIKE\0\xEC\x03";

// Parent and sibling links agree. (Whether a node is a terminal follows its number, and an
// image may number its productions below 1000, so that is not checked here.)
void checkTree(const KoReduction* r, const KoReduction* parent) {
  const KoReduction* prev = nullptr;
  for (; r; prev = r, r = r->nextSibling()) {
    check(r->parent() == parent && r->prevSibling() == prev);
    checkTree(r->child(), r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t pos = 0;
  const size_t keywordLen = data[pos++];
  if (keywordLen > size - pos) return 0;
  std::vector<uint8_t> keywordImage(data + pos, data + pos + keywordLen);
  pos += keywordLen;
  if (pos >= size) return 0;
  size_t textLen = data[pos++];
  if (textLen > size - pos) textLen = size - pos;
  if (textLen > 40) textLen = 40;  // backtracking over an arbitrary grammar grows fast
  std::string text(reinterpret_cast<const char*>(data + pos), textLen);
  text = text.c_str();
  pos += textLen;
  std::vector<uint8_t> grammarImage(data + pos, data + size);

  const int32_t before = koTestLiveAllocations();
  {
    KoParser parser;
    KoStatus st = keywordLen ? parser.init(grammarImage.data(), static_cast<uint32_t>(grammarImage.size()),
                                           keywordImage.data(), static_cast<uint32_t>(keywordImage.size()))
                             : parser.init(grammarImage.data(), static_cast<uint32_t>(grammarImage.size()), kSqlImage,
                                           sizeof kSqlImage);
    check((st == KoStatusOk) == parser.isOK());
    KoGrammar* g = parser.getGrammar();
    if (g && !g->isOK()) check(g->getProductions() == nullptr && g->getGoal() == nullptr);
    if (st == KoStatusOk) {
      check(g && g->getGoal());
      KoReduction* root = reinterpret_cast<KoReduction*>(1);
      KoStatus parsed = parser.parse(text.c_str(), &root);
      check((parsed == KoStatusOk) == (root != nullptr));
      if (root) {
        check(root->reductNumber() == g->getGoal()->getNumber() && root->parent() == nullptr);
        checkTree(root->child(), root);
      }
      delete root;
    }
  }
  check(koTestLiveAllocations() == before);
  return 0;
}
