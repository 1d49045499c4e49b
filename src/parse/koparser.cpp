// Parser runtime: walks a compiled grammar over a text, backtracking over open choices,
// and builds the tree of reductions once every choice is decided.
#include <atomic>
#include <cstring>

#include "ko/koerror.h"
#include "ko/koparse.h"
#include "ko/kostr.h"
#include "ko/ram.h"
#include "ko/testhooks.h"

namespace {
constexpr uint16_t kMsgNestedTooDeeply = 2723;  // "Statement is nested too deeply."
constexpr uint16_t kMsgTooComplex = 2724;       // "Statement is too complex to parse."
std::atomic<bool> gMemoOn{true};                // koTestParserMemo
}  // namespace

void koTestParserMemo(bool on) { gMemoOn.store(on, std::memory_order_relaxed); }

// --- KoReduction ---

KoReduction::KoReduction(int16_t number, const char* string) : number_(number) {
  terminal_ = (number != 0 && number < 1000) ? 1 : 0;
  if (string && !(string_ = ramAllocStr(string))) ok_ = false;
}

KoReduction::~KoReduction() {
  ramFree(string_);
  // The subtree goes without recursion, so that a deep tree cannot exhaust the stack: the
  // nodes waiting to be deleted form one list, and a node's children go to the list's
  // front before the node itself is deleted with none.
  KoReduction* list = child_;
  child_ = lastChild_ = nullptr;
  while (list) {
    KoReduction* c = list;
    list = c->next_;
    if (c->child_) {
      KoReduction* last = c->lastChildOrWalk();
      last->next_ = list;
      list = c->child_;
      c->child_ = c->lastChild_ = nullptr;
    }
    c->next_ = c->prev_ = c->parent_ = nullptr;
    delete c;
  }
  if (prev_) prev_->next_ = next_;
  if (next_) next_->prev_ = prev_;
  if (parent_) {
    if (parent_->child_ == this) parent_->child_ = next_;
    if (parent_->lastChild_ == this) parent_->lastChild_ = prev_;
  }
}

KoReduction* KoReduction::lastChildOrWalk() const {
  // The kept last child is taken while it is still a child at the end of a list; links set
  // by hand may have moved the end on, and the walk then goes on from there.
  KoReduction* last = lastChild_ && lastChild_->parent_ == this ? lastChild_ : child_;
  if (!last) return nullptr;
  while (last->next_) last = last->next_;
  return last;
}

KoStatus KoReduction::setString(const char* text) {
  char* copy = nullptr;
  if (text && !(copy = ramAllocStr(text))) return KoStatusFailed;
  ramFree(string_);
  string_ = copy;
  return KoStatusOk;
}

void KoReduction::setReductNumber(int16_t number) {
  number_ = number;
  terminal_ = number < 1000 ? 1 : 0;
}

KoReduction* KoReduction::getGoal() {
  KoReduction* r = this;
  while (r->parent_) r = r->parent_;
  return r;
}

KoStatus KoReduction::setChild(KoReduction* r) {
  child_ = r;
  lastChild_ = nullptr;  // found again by the next append
  return KoStatusOk;
}
KoStatus KoReduction::setNextSibling(KoReduction* r) {
  next_ = r;
  // A list cut short here may end before the parent's kept last child.
  if (parent_) parent_->lastChild_ = nullptr;
  return KoStatusOk;
}
KoStatus KoReduction::setPrevSibling(KoReduction* r) {
  prev_ = r;
  return KoStatusOk;
}
KoStatus KoReduction::setParent(KoReduction* r) {
  if (parent_ && parent_ != r && parent_->lastChild_ == this) parent_->lastChild_ = nullptr;
  parent_ = r;
  return KoStatusOk;
}

void KoReduction::appendChild(KoReduction* r) {
  if (!r) return;
  KoReduction* last = lastChildOrWalk();
  if (!last) {
    child_ = r;
    r->prev_ = nullptr;
  } else {
    last->next_ = r;
    r->prev_ = last;
  }
  for (;; r = r->next_) {
    r->parent_ = this;
    if (!r->next_) break;
  }
  lastChild_ = r;
}

KoReduction* KoReduction::takeChildren() {
  KoReduction* c = child_;
  child_ = lastChild_ = nullptr;
  for (KoReduction* r = c; r; r = r->next_) r->parent_ = nullptr;
  return c;
}

// --- KoParseStackNode, KoBacktrackPosition ---

KoParseStackNode::~KoParseStackNode() {
  delete reduction_;
  KoParseStackNode* n = next_;
  while (n) {
    KoParseStackNode* below = n->next_;
    n->next_ = nullptr;
    delete n;
    n = below;
  }
}

KoReduction* KoParseStackNode::releaseReduction() {
  KoReduction* r = reduction_;
  reduction_ = nullptr;
  return r;
}

KoParseStackNode* KoParseStackNode::releaseNext() {
  KoParseStackNode* n = next_;
  next_ = nullptr;
  return n;
}

KoBacktrackPosition::~KoBacktrackPosition() {
  delete token;
  delete literalScanner;
  ramFree(tokenString);
  KoBacktrackPosition* p = previous;
  while (p) {
    KoBacktrackPosition* outer = p->previous;
    p->previous = nullptr;
    delete p;
    p = outer;
  }
}

// --- KoParser ---

namespace {

KoStatus keepCopy(char** target, const char* text) {
  char* copy = nullptr;
  if (text && !(copy = ramAllocStr(text))) return KoStatusFailed;
  ramFree(*target);
  *target = copy;
  return KoStatusOk;
}

}  // namespace

KoParser::KoParser(const void* grammarImage, const void* keywordImage) { init(grammarImage, keywordImage); }

KoParser::KoParser(const resourceElement* grammar, uint16_t grammarCount, const resourceElement* keywords,
                   uint16_t keywordCount) {
  init(grammar, grammarCount, keywords, keywordCount);
}

KoParser::~KoParser() {
  release();
  ramFree(validFirst_);
  ramFree(validMiddle_);
  ramFree(valid_);
}

void KoParser::release() {
  delete grammar_;
  delete keywords_;
  grammar_ = nullptr;
  keywords_ = nullptr;
  ok_ = 0;
}

KoStatus KoParser::init(const void* grammarImage, const void* keywordImage) {
  release();
  if (!keywordImage) return KoStatusFailed;
  keywords_ = new KoKeywordList(keywordImage);
  if (!keywords_ || !keywords_->isOK()) return release(), KoStatusFailed;
  grammar_ = new KoGrammar(grammarImage, keywords_);
  if (!grammar_ || !grammar_->isOK()) return release(), KoStatusFailed;
  ok_ = 1;
  return KoStatusOk;
}

KoStatus KoParser::init(const void* grammarImage, uint32_t grammarSize, const void* keywordImage,
                        uint32_t keywordSize) {
  release();
  if (!keywordImage) return KoStatusFailed;
  keywords_ = new KoKeywordList(keywordImage, keywordSize);
  if (!keywords_ || !keywords_->isOK()) return release(), KoStatusFailed;
  grammar_ = new KoGrammar(grammarImage, grammarSize, keywords_);
  if (!grammar_ || !grammar_->isOK()) return release(), KoStatusFailed;
  ok_ = 1;
  return KoStatusOk;
}

KoStatus KoParser::init(const resourceElement* grammar, uint16_t grammarCount, const resourceElement* keywords,
                        uint16_t keywordCount) {
  release();
  uint32_t gsize = 0, ksize = 0;
  unsigned char* gimage = KoGrammar::buildImage(grammar, grammarCount, &gsize);
  unsigned char* kimage = KoGrammar::buildImage(keywords, keywordCount, &ksize);
  KoStatus st = (gimage && kimage) ? init(gimage, gsize, kimage, ksize) : KoStatusFailed;
  ramFree(gimage);
  ramFree(kimage);
  return st;
}

KoStatus KoParser::changeGoal(const char* name) {
  if (!grammar_) return KoStatusFailed;
  return grammar_->changeGoal(name);
}

void KoParser::setLiteralQuoteChars(uint16_t q1, uint16_t q2, uint16_t q3) {
  quoteSet_ = 1;
  quotes_[0] = q1;
  quotes_[1] = q2;
  quotes_[2] = q3;
}

KoStatus KoParser::setValidFirstChars(const char* chars) { return keepCopy(&validFirst_, chars); }
KoStatus KoParser::setValidMiddleChars(const char* chars) { return keepCopy(&validMiddle_, chars); }
KoStatus KoParser::setValidChars(const char* chars) { return keepCopy(&valid_, chars); }

KoReduction* KoParser::ReductProc(int16_t number, KoReduction* firstChild) {
  KoReduction* r = new KoReduction(number, nullptr);
  if (!r) {
    // The children were handed over: they go, and the parse fails.
    KoReduction holder;
    holder.appendChild(firstChild);
    failReduction();
    return nullptr;
  }
  r->appendChild(firstChild);
  return r;
}

uint32_t KoParser::FailProc(int16_t, const char*, int16_t, const char*, KoStateTransition*) { return 1; }

void KoParser::setLimits(uint32_t nestingLimit, uint32_t stepsPerToken) {
  if (nestingLimit) nestingLimit_ = nestingLimit;
  if (stepsPerToken) stepsPerToken_ = stepsPerToken;
}

// The work objects of one parse, released together on every path.
class KoParser::Run : public KoObject {
 public:
  Run(KoParser* parser, const char* text)
      : parser_(parser), lexer_(text, parser->keywords_), memoOn_(gMemoOn.load(std::memory_order_relaxed)) {}
  ~Run() override {
    delete choices_;
    delete freeChoices_;
    delete stack_;
    delete head_;
    delete final_;
    delete freeNodes_;
    while (KoReduction* h = freeHeads_) {
      freeHeads_ = h->nextSibling();
      h->setNextSibling(nullptr);
      delete h;
    }
    ramFree(frames_);
    ramFree(memo_);
  }

  KoStatus parse(KoReduction** root);

 private:
  enum Outcome { kGoOn, kAccepted, kFailed };
  enum Back { kBackOk, kNoChoice, kBackFailed };

  // What the parse knows of a frame beside its stack node; frames_[0] is the goal's.
  struct Frame {
    const KoParseState* start;  // the production's start state, its name in the memo
    uint64_t place;             // the lexer's place key where it was called (0: none)
    uint32_t tokens;            // tokens read by then
    uint32_t height;            // the most frames it has had above it so far
    int16_t number;
  };

  // The memo: what a part of the grammar was found to do at a place of the text. A
  // production's recognition from a state and a place depends on nothing else (it keeps
  // the first option that lets it return, and its own choices are settled when it
  // returns), except that the goal's own frame may return only at the end of the text.
  // kChoice, at (state, place), a choice made there: outcome -1 when none of its options
  // lets the production return, else the option (skip count) that does. kCall, at (start
  // state of the called production, place): -1 when it fails; 1 when it returns at place
  // end having read tokens more and having had height frames above it.
  enum MemoKind : uint32_t { kChoice = 0, kChoiceInGoal = 1, kCall = 2 };
  struct Memo {
    const void* state;
    uint64_t place;  // 0: an empty slot
    uint32_t kind;
    int32_t outcome;
    uint64_t end;
    uint32_t tokens;
    uint32_t height;
  };

  // A token the lexer cannot map stands as type 0 with its text, for the failure report.
  KoStatus readToken() {
    const char* text = nullptr;
    if (++tokens_ > maxTokens_) maxTokens_ = tokens_;
    if (lexer_.nextToken(&type_, &text)) {
      type_ = lxNone;
      text_ = lexer_.getTokenText();
      return KoStatusFailed;
    }
    text_ = text;
    return KoStatusOk;
  }
  bool bottomFrame() const { return stack_ && !stack_->getNext(); }
  // The transition for the current token after skipping that many matching ones; returning
  // from the goal with text left over is no way on.
  bool usable(uint16_t skip, KoStateTransition** t) const {
    if (state_->nextState(type_, text_, t, skip)) return false;
    return !((*t)->getAction() == atReturn && bottomFrame() && type_ != lxEnd);
  }
  // Would taking t leave a choice open: another transition, or the state's default after
  // the matching ones, might take the token too.
  bool opensChoice(const KoStateTransition* t) const {
    const KoStateTransition* d = state_->getDefaultTransition();
    if (t == d || (t->getTokenType() == lxLiteralContents && t->getAction() == atMatch)) return false;
    return t->isAmbiguous() || (d && t->mayNeedDefault());
  }
  uint32_t choiceKind(uint32_t depth) const { return depth ? kChoice : kChoiceInGoal; }

  // Goes back to choice c: lexer, stack, head, state and token as when it was made. When
  // failing (backtracking), the frames given up failed from where they were called.
  KoStatus restore(KoBacktrackPosition* c, bool failing);
  // To the innermost choice's next option; choices with none left go, remembered.
  Back backtrack(KoStateTransition** t);
  KoStatus openChoice();
  // Keeps a choice that is done with for the next one (chained by its previous link).
  void dropChoice(KoBacktrackPosition* c);
  void report();
  // The parse is over a limit: the record, then the report. Always kFailed.
  Outcome overLimit(uint16_t message);
  bool overBudget() const {
    return steps_ > KoParser::kStepBase + static_cast<uint64_t>(parser_->stepsPerToken_) * (maxTokens_ + 1ull);
  }
  Outcome step(KoStateTransition* t);
  // Takes a call that the memo knows returns: on at its end, as if it had returned.
  KoStatus skipCall(KoStateTransition* t, const Memo* m);

  const Memo* findMemo(const void* state, uint64_t place, uint32_t kind) const;
  KoStatus remember(const void* state, uint64_t place, uint32_t kind, int32_t outcome, uint64_t end = 0,
                    uint32_t tokens = 0, uint32_t height = 0);
  KoStatus pushFrame(const KoParseState* start, int16_t number);

  // Frames and empty heads come and go with every call and return, and trial runs and
  // rewinds repeat them: a parse keeps the ones it is done with for its next calls.
  KoReduction* newHead();
  void dropHead(KoReduction* head);
  KoParseStackNode* newNode(KoParseState* state, int16_t number);
  void dropNode(KoParseStackNode* node);

  KoParser* parser_;
  KoLexer lexer_;
  KoParseState* final_ = nullptr;
  KoParseStackNode* stack_ = nullptr;
  KoReduction* head_ = nullptr;
  KoBacktrackPosition* choices_ = nullptr;  // innermost first
  KoBacktrackPosition* freeChoices_ = nullptr;
  KoParseState* state_ = nullptr;
  int16_t type_ = lxNone;
  const char* text_ = nullptr;
  uint16_t skip_ = 0;
  bool noNewChoice_ = false;
  KoReduction* root_ = nullptr;
  KoParseStackNode* freeNodes_ = nullptr;  // chained by their next links
  KoReduction* freeHeads_ = nullptr;       // chained by their next-sibling links
  Frame* frames_ = nullptr;
  uint32_t frameRoom_ = 0;
  uint32_t depth_ = 0;  // frames above the goal's
  uint32_t tokens_ = 0;     // tokens read on the way to here
  uint32_t maxTokens_ = 0;  // the most read on any way
  uint64_t steps_ = 0;
  Memo* memo_ = nullptr;
  uint32_t memoSize_ = 0;  // slots, a power of two
  uint32_t memoUsed_ = 0;
  bool memoOn_;
};

namespace {

uint64_t memoHash(const void* state, uint64_t place, uint32_t kind) {
  uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(state)) * 0x9E3779B97F4A7C15ull;
  h ^= (place + kind) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 29);
}

// Entries the memo may hold per token read (beyond a start): more are not remembered, so
// that the memo's memory stays in proportion to the text.
constexpr uint32_t kMemoPerToken = 32;
constexpr uint32_t kMemoStart = 4096;
// Entries from which the memo is emptied once building has caught up with the furthest
// token read.
constexpr uint32_t kMemoClearFrom = 1024;

}  // namespace

const KoParser::Run::Memo* KoParser::Run::findMemo(const void* state, uint64_t place, uint32_t kind) const {
  if (!memo_ || !memoOn_) return nullptr;
  const uint32_t mask = memoSize_ - 1;
  for (uint32_t i = static_cast<uint32_t>(memoHash(state, place, kind)) & mask; memo_[i].place; i = (i + 1) & mask) {
    const Memo& m = memo_[i];
    if (m.place == place && m.state == state && m.kind == kind) return &m;
  }
  return nullptr;
}

KoStatus KoParser::Run::remember(const void* state, uint64_t place, uint32_t kind, int32_t outcome, uint64_t end,
                                 uint32_t tokens, uint32_t height) {
  if (!place || !memoOn_) return KoStatusOk;
  if (memoUsed_ >= kMemoStart + static_cast<uint64_t>(kMemoPerToken) * maxTokens_) return KoStatusOk;
  if ((memoUsed_ + 1) * 2 > memoSize_) {
    // Twice the slots, filled again from the old table.
    const uint32_t size = memoSize_ ? memoSize_ * 2 : 64;
    if (size > kRamMaxRequest / sizeof(Memo)) return KoStatusOk;  // as large as it gets
    Memo* table = static_cast<Memo*>(ramAllocZ(size * static_cast<uint32_t>(sizeof(Memo))));
    if (!table) return KoStatusFailed;
    for (uint32_t i = 0; i < memoSize_; ++i) {
      if (!memo_[i].place) continue;
      uint32_t j = static_cast<uint32_t>(memoHash(memo_[i].state, memo_[i].place, memo_[i].kind)) & (size - 1);
      while (table[j].place) j = (j + 1) & (size - 1);
      table[j] = memo_[i];
    }
    ramFree(memo_);
    memo_ = table;
    memoSize_ = size;
  }
  const uint32_t mask = memoSize_ - 1;
  uint32_t i = static_cast<uint32_t>(memoHash(state, place, kind)) & mask;
  for (; memo_[i].place; i = (i + 1) & mask)
    if (memo_[i].place == place && memo_[i].state == state && memo_[i].kind == kind) break;
  if (!memo_[i].place) ++memoUsed_;
  memo_[i] = {state, place, kind, outcome, end, tokens, height};
  return KoStatusOk;
}

KoStatus KoParser::Run::pushFrame(const KoParseState* start, int16_t number) {
  const uint32_t at = stack_ ? depth_ + 1 : 0;
  if (at >= frameRoom_) {
    uint32_t room = frameRoom_ ? frameRoom_ * 2 : 64;
    const uint32_t bytes = room * static_cast<uint32_t>(sizeof(Frame));
    if (frames_) {
      if (ramResize(&frames_, bytes)) return KoStatusFailed;
    } else if (!(frames_ = static_cast<Frame*>(ramAlloc(bytes)))) {
      return KoStatusFailed;
    }
    frameRoom_ = room;
  }
  frames_[at] = {start, lexer_.placeKey(), tokens_, 0, number};
  depth_ = at;
  return KoStatusOk;
}

KoReduction* KoParser::Run::newHead() {
  KoReduction* h = freeHeads_;
  if (!h) return new KoReduction;
  freeHeads_ = h->nextSibling();
  h->setNextSibling(nullptr);
  return h;
}

void KoParser::Run::dropHead(KoReduction* head) {
  if (!head) return;
  KoReduction* c = head->takeChildren();
  while (c) {
    KoReduction* after = c->nextSibling();
    delete c;
    c = after;
  }
  head->setNextSibling(freeHeads_);
  freeHeads_ = head;
}

KoParseStackNode* KoParser::Run::newNode(KoParseState* state, int16_t number) {
  KoParseStackNode* n = freeNodes_;
  if (!n) return new KoParseStackNode(state, number, head_, stack_);
  freeNodes_ = n->releaseNext();
  n->reset(state, number, head_, stack_);
  return n;
}

void KoParser::Run::dropNode(KoParseStackNode* node) {
  dropHead(node->releaseReduction());
  node->reset(nullptr, 0, nullptr, freeNodes_);
  freeNodes_ = node;
}

KoStatus KoParser::Run::restore(KoBacktrackPosition* c, bool failing) {
  if (c->place ? lexer_.restorePlace(c->place)
               : lexer_.restorePosition(c->token, c->subPosition, c->literalScanner, &c->literalToken))
    return KoStatusFailed;
  while (stack_ != c->stack) {
    Frame& f = frames_[depth_];
    Frame& below = frames_[depth_ - 1];
    if (below.height < f.height + 1) below.height = f.height + 1;
    if (failing && remember(f.start, f.place, kCall, -1, 0, 0, f.height)) return KoStatusFailed;
    KoParseStackNode* top = stack_;
    stack_ = top->releaseNext();
    --depth_;
    if (top->getReduction() == c->reduction) top->releaseReduction();
    dropNode(top);
  }
  if (head_ != c->reduction) dropHead(head_);
  head_ = c->reduction;
  state_ = c->state;
  type_ = c->tokenType;
  text_ = lexer_.getTokenText();
  tokens_ = c->tokenCount;
  return KoStatusOk;
}

KoParser::Run::Back KoParser::Run::backtrack(KoStateTransition** t) {
  for (;;) {
    KoBacktrackPosition* c = choices_;
    if (!c) return kNoChoice;
    if (restore(c, true)) return kBackFailed;
    ++steps_;
    ++c->skipCount;
    if (usable(c->skipCount, t)) {
      // The outermost choice at its last option has nothing left to offer: it goes now, so
      // that the parse builds on from here instead of finishing in trial mode and coming
      // back to read the same stretch again (the parser stands at the choice's place
      // either way). Inner choices stay until their production decides them, to be
      // remembered then.
      KoStateTransition* later = nullptr;
      if (!c->previous && !usable(c->skipCount + 1, &later)) {
        choices_ = nullptr;
        dropChoice(c);
      }
      return kBackOk;
    }
    // No option is left: from here the production cannot return.
    if (remember(c->state, c->place, choiceKind(c->depth), -1)) return kBackFailed;
    choices_ = c->previous;
    dropChoice(c);
  }
}

void KoParser::Run::dropChoice(KoBacktrackPosition* c) {
  delete c->token;
  delete c->literalScanner;
  c->token = nullptr;
  c->literalScanner = nullptr;
  c->previous = freeChoices_;
  freeChoices_ = c;
}

KoStatus KoParser::Run::openChoice() {
  KoBacktrackPosition* c = freeChoices_;
  if (c) {
    freeChoices_ = c->previous;
    c->previous = nullptr;
    c->skipCount = 0;
  } else if (!(c = new KoBacktrackPosition)) {
    return KoStatusFailed;
  }
  // The token's text is not copied: restoring the lexer brings it back. A place with a key
  // is restored from the key; others from a saved token.
  c->place = lexer_.placeKey();
  if (!c->place && lexer_.savePosition(&c->token, &c->subPosition, &c->literalScanner, &c->literalToken)) {
    dropChoice(c);
    return KoStatusFailed;
  }
  c->stack = stack_;
  c->state = state_;
  c->reduction = head_;
  c->tokenType = type_;
  c->depth = depth_;
  c->tokenCount = tokens_;
  c->previous = choices_;
  choices_ = c;
  return KoStatusOk;
}

void KoParser::Run::report() {
  // Frames from the bottom (the goal's) upwards.
  if (!stack_) return;
  KoStateTransition* first = state_ ? state_->getTransitions() : nullptr;
  for (uint32_t level = 0; level <= depth_; ++level) {
    const int16_t number = frames_[level].number;
    KoProduction* p = nullptr;
    for (KoProduction* q = parser_->grammar_->getProductions(); q && !p; q = q->nextProduction())
      if (q->getNumber() == number) p = q;
    if (parser_->FailProc(type_, text_, number, p ? p->getName() : nullptr, first)) return;
  }
}

KoParser::Run::Outcome KoParser::Run::overLimit(uint16_t message) {
  errAddError(message);
  report();
  return kFailed;
}

KoStatus KoParser::Run::skipCall(KoStateTransition* t, const Memo* m) {
  if (lexer_.restorePlace(m->end)) return KoStatusFailed;
  type_ = lexer_.getTokenType();
  text_ = lexer_.getTokenText();
  tokens_ += m->tokens;
  if (tokens_ > maxTokens_) maxTokens_ = tokens_;
  Frame& f = frames_[depth_];
  if (f.height < m->height + 1) f.height = m->height + 1;
  state_ = t->getPushState();
  return KoStatusOk;
}

KoParser::Run::Outcome KoParser::Run::step(KoStateTransition* t) {
  switch (t->getAction()) {
    case atMatch: {
      if (!choices_) {
        KoReduction* r = new KoReduction(type_, text_);
        if (!r || !r->isOK()) {
          delete r;
          return kFailed;
        }
        head_->appendChild(r);
      }
      state_ = t->getNextParseState();
      if (readToken()) return report(), kFailed;
      // Building at the furthest token read: no choice can take the parse back before it,
      // so what the memo holds is of no more use (but for the odd choice decided right
      // here, which would be tried again). The table is kept, emptied.
      if (!choices_ && tokens_ == maxTokens_ && memoUsed_ >= kMemoClearFrom) {
        std::memset(memo_, 0, memoSize_ * sizeof(Memo));
        memoUsed_ = 0;
      }
      return kGoOn;
    }
    case atCall: {
      if (depth_ + 2 > parser_->nestingLimit_) return overLimit(kMsgNestedTooDeeply);
      KoReduction* head = newHead();
      KoParseStackNode* node = head ? newNode(t->getPushState(), t->getProductionNumber()) : nullptr;
      if (!node || pushFrame(t->getNextParseState(), t->getProductionNumber())) {
        if (node) {
          node->releaseReduction();
          node->releaseNext();
          delete node;
        }
        dropHead(head);
        return kFailed;
      }
      stack_ = node;
      head_ = head;
      state_ = t->getNextParseState();
      return kGoOn;
    }
    case atReturn: {
      // The production decides every choice made in its own frame, by the option that
      // is being tried.
      while (choices_ && choices_->stack == stack_) {
        KoBacktrackPosition* c = choices_;
        if (remember(c->state, c->place, choiceKind(c->depth), c->skipCount)) return kFailed;
        if (!c->previous) {
          // The outermost choice is decided: parse its stretch again, building.
          choices_ = nullptr;
          KoStatus st = restore(c, false);
          skip_ = c->skipCount;
          dropChoice(c);
          noNewChoice_ = true;
          return st ? kFailed : kGoOn;
        }
        choices_ = c->previous;
        dropChoice(c);
      }
      if (stack_->getNext()) {
        Frame& f = frames_[depth_];
        // Still in trial mode: where the production returned is worth remembering (when
        // the place it returned at has a key to come back to).
        const uint64_t end = choices_ && f.place ? lexer_.placeKey() : 0;
        if (end && remember(f.start, f.place, kCall, 1, end, tokens_ - f.tokens, f.height)) return kFailed;
        Frame& below = frames_[depth_ - 1];
        if (below.height < f.height + 1) below.height = f.height + 1;
      }
      KoReduction* result = nullptr;
      KoReduction* children = head_->takeChildren();
      if (!choices_) {
        parser_->reductFailed_ = false;
        result = parser_->ReductProc(stack_->getNumber(), children);
        if (parser_->reductFailed_) {
          delete result;
          return kFailed;
        }
      } else {
        KoReduction holder;
        holder.appendChild(children);
      }
      KoParseStackNode* top = stack_;
      stack_ = top->releaseNext();
      state_ = top->getState();
      dropHead(head_);
      head_ = nullptr;
      if (stack_) {
        --depth_;
        head_ = top->releaseReduction();
        head_->appendChild(result);
      } else {
        head_ = result;
      }
      dropNode(top);
      return kGoOn;
    }
    case atGoTo:
      state_ = t->getNextParseState();
      return kGoOn;
    case atAccept:
      root_ = head_;
      head_ = nullptr;
      return kAccepted;
  }
  return kFailed;
}

KoStatus KoParser::Run::parse(KoReduction** root) {
  KoProduction* goal = parser_->grammar_->getGoal();
  final_ = new KoParseState;
  KoStateTransition* accept = final_ ? new KoStateTransition : nullptr;
  if (!accept) return KoStatusFailed;
  accept->setAction(atAccept);
  final_->setDefaultTransition(accept);
  if (pushFrame(goal->getStartState(), goal->getNumber())) return KoStatusFailed;
  stack_ = new KoParseStackNode(final_, goal->getNumber(), nullptr, nullptr);
  head_ = new KoReduction;
  if (!stack_ || !head_) return KoStatusFailed;
  if (parser_->quoteSet_) lexer_.setQuoteChars(parser_->quotes_[0], parser_->quotes_[1], parser_->quotes_[2]);
  if ((parser_->validFirst_ || parser_->validMiddle_ || parser_->valid_) &&
      lexer_.setCharSets(parser_->validFirst_, parser_->validMiddle_, parser_->valid_))
    return KoStatusFailed;
  state_ = goal->getStartState();
  if (readToken()) return report(), KoStatusFailed;

  for (;;) {
    if (++steps_ && overBudget()) return overLimit(kMsgTooComplex), KoStatusFailed;
    KoStateTransition* t = nullptr;
    bool found = usable(skip_, &t);
    bool mayOpen = !noNewChoice_;
    noNewChoice_ = false;
    if (found && mayOpen && opensChoice(t)) {
      // A choice made here before was decided: that option holds again. One where no
      // option worked is known to fail, but only while choices are open may that end
      // the attempt here: with none open, the choice opened here would be the outermost,
      // whose last option the parse follows building, and where that fails is reported.
      const uint64_t place = lexer_.placeKey();
      const Memo* m = place ? findMemo(state_, place, choiceKind(depth_)) : nullptr;
      if (m && (m->outcome >= 0 || choices_)) {
        mayOpen = false;
        found = m->outcome >= 0 && usable(static_cast<uint16_t>(m->outcome), &t);
      }
    }
    for (;;) {
      if (!found) {
        Back b = backtrack(&t);
        if (b == kNoChoice) return report(), KoStatusFailed;
        if (b == kBackFailed) return KoStatusFailed;
        if (overBudget()) return overLimit(kMsgTooComplex), KoStatusFailed;
        mayOpen = false;
      }
      skip_ = 0;
      if (t->getTokenType() == lxLiteralContents && t->getAction() == atMatch) {
        const char* inside = nullptr;
        if (!lexer_.inLiteral() || lexer_.takeLiteralContents(&inside)) return report(), KoStatusFailed;
        type_ = lxLiteralContents;
        text_ = inside;
        mayOpen = false;
      }
      if (mayOpen && opensChoice(t) && openChoice()) return KoStatusFailed;
      mayOpen = false;
      if (choices_ && t->getAction() == atCall) {
        // In trial mode a call already made at this place need not be followed again,
        // unless it went so deep that here it would be over the nesting limit.
        const uint64_t place = lexer_.placeKey();
        const Memo* m = place ? findMemo(t->getNextParseState(), place, kCall) : nullptr;
        if (m && depth_ + 2 + m->height <= parser_->nestingLimit_) {
          if (m->outcome < 0) {
            found = false;
            continue;
          }
          if (skipCall(t, m)) return KoStatusFailed;
          break;
        }
      }
      Outcome o = step(t);
      if (o == kFailed) return KoStatusFailed;
      if (o == kAccepted) {
        *root = root_;
        root_ = nullptr;
        return KoStatusOk;
      }
      break;
    }
  }
}

KoStatus KoParser::parse(const char* text, KoReduction** root) {
  if (root) *root = nullptr;
  if (!ok_ || !root || !text || !grammar_->getGoal()) return KoStatusFailed;
  Run* run = new Run(this, text);
  if (!run) return KoStatusFailed;
  KoStatus st = run->parse(root);
  delete run;
  return st;
}
