// Parser runtime: walks a compiled grammar over a text, backtracking over open choices,
// and builds the tree of reductions once every choice is decided.
#include <atomic>
#include <cstring>

#include "ko/koerror.h"
#include "ko/koparse.h"
#include "ko/kostr.h"
#include "ko/parsehooks.h"
#include "ko/ram.h"

namespace {
std::atomic<bool> gMemoOn{true};      // koTestParserMemo
std::atomic<bool> gDispatchOn{true};  // koTestParserDispatch
}  // namespace

void koTestParserMemo(bool on) { gMemoOn.store(on, std::memory_order_relaxed); }
void koTestParserDispatch(bool on) { gDispatchOn.store(on, std::memory_order_relaxed); }

// --- KoReduction ---

KoReduction::KoReduction(int16_t number, const char* string) : number_(number) {
  terminal_ = (number != 0 && number < 1000) ? 1 : 0;
  if (string && !(string_ = ramAllocStr(string))) ok_ = false;
}

KoReduction* KoReduction::newWithString(int16_t number, const char* string) {
  const size_t length = string ? std::strlen(string) : 0;
  if (!string || length >= kRamMaxRequest - sizeof(KoReduction)) return new KoReduction(number, string);
  void* memory = ramAlloc(static_cast<uint32_t>(sizeof(KoReduction) + length + 1));
  if (!memory) return nullptr;
  KoReduction* r = new (memory) KoReduction(number, nullptr);
  char* text = static_cast<char*>(memory) + sizeof(KoReduction);
  std::memcpy(text, string, length + 1);
  r->string_ = text;
  r->stringInline_ = true;
  return r;
}

KoReduction::~KoReduction() {
  if (!stringInline_) ramFree(string_);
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
  if (!stringInline_) ramFree(string_);
  string_ = copy;
  stringInline_ = false;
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

// The constructors initialise at once; isOK tells the outcome.
KoParser::KoParser(const void* grammarImage, const void* keywordImage) { (void)init(grammarImage, keywordImage); }

KoParser::KoParser(const resourceElement* grammar, uint16_t grammarCount, const resourceElement* keywords,
                   uint16_t keywordCount) {
  (void)init(grammar, grammarCount, keywords, keywordCount);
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
//
// The parse stack is an array of frames, one per production being recognised (frames_[0]
// the goal's): where to go on when it returns, and the reductions it has gathered so far
// (its head), with what the memo needs. Choices name the frame they were made in by its
// depth: while a choice is open its frame cannot return, so the depth stays that frame's.
class KoParser::Run : public KoObject {
 public:
  Run(KoParser* parser, const char* text)
      : parser_(parser),
        lexer_(text, parser->keywords_),
        memoOn_(gMemoOn.load(std::memory_order_relaxed)),
        dispatchOn_(gDispatchOn.load(std::memory_order_relaxed)) {
    // The first frames, memo slots and choices live here: a parse asks the allocator only
    // for its tree's nodes unless it nests or backtracks deeply.
    std::memset(inlineMemo_, 0, sizeof inlineMemo_);
    for (KoBacktrackPosition& c : inlineChoices_) {
      c.previous = freeChoices_;
      freeChoices_ = &c;
    }
  }
  ~Run() override {
    deleteChoices(choices_);
    deleteChoices(freeChoices_);
    for (uint32_t d = 0; started_ && d <= depth_; ++d) freeList(frames_[d].first);
    delete root_;
    if (frames_ != inlineFrames_) ramFree(frames_);
    if (memo_ != inlineMemo_) ramFree(memo_);
  }

  KoStatus parse(KoReduction** root);

 private:
  enum Outcome { kGoOn, kAccepted, kFailed };
  enum Back { kBackOk, kNoChoice, kBackFailed };

  struct Frame {
    KoParseState* back;         // where to go on after the production returns (the goal's: none)
    KoReduction* first;         // the reductions gathered, in input order (the head)
    KoReduction* last;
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
    if (++tokens_ > maxTokens_) furthest(tokens_);
    if (lexer_.nextToken(&type_, &text)) {
      type_ = lxNone;
      text_ = lexer_.getTokenText();
      return KoStatusFailed;
    }
    text_ = text;
    return KoStatusOk;
  }
  // The most tokens read on any way is now n: the steps allowed grow with it.
  void furthest(uint32_t n) {
    maxTokens_ = n;
    budget_ = KoParser::kStepBase + static_cast<uint64_t>(parser_->stepsPerToken_) * (n + 1ull);
  }
  // In the goal's own frame.
  bool bottomFrame() const { return depth_ == 0; }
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
  // Before a choice opens: when the token after the current one rules out every option but
  // the last (KoStateTransition::mayGoOnWith), the parse would try those in vain and go on
  // with the last, dropping the choice (or with it open, deciding or failing as the last
  // one does): it goes on with the last at once.
  bool predictLast(KoStateTransition** t);

  // Deletes a list of sibling reductions. (The sibling setters only store: they cannot fail.)
  static void freeList(KoReduction* r) {
    while (r) {
      KoReduction* after = r->nextSibling();
      (void)r->setNextSibling(nullptr);
      (void)r->setPrevSibling(nullptr);
      delete r;
      r = after;
    }
  }
  // Appends r and the siblings chained behind it to the head of frame f.
  static void gather(Frame& f, KoReduction* r) {
    if (!r) return;
    (void)r->setPrevSibling(f.last);
    if (f.last) (void)f.last->setNextSibling(r); else f.first = r;
    while (r->nextSibling()) r = r->nextSibling();
    f.last = r;
  }

  // Goes back to choice c: lexer, stack, state and token as when it was made. When failing
  // (backtracking), the frames given up failed from where they were called.
  KoStatus restore(KoBacktrackPosition* c, bool failing);
  // To the innermost choice's next option; choices with none left go, remembered.
  Back backtrack(KoStateTransition** t);
  KoStatus openChoice();
  // Keeps a choice that is done with for the next one (chained by its previous link).
  void dropChoice(KoBacktrackPosition* c);
  void report();
  // The parse is over a limit: the record, then the report. Always kFailed.
  Outcome overLimit(uint16_t message);
  bool overBudget() const { return steps_ > budget_; }
  Outcome step(KoStateTransition* t);
  // The general way to the next transition: the state's list searched for the token with
  // the current skip count, choices opened, predicted, remembered and backtracked over;
  // then the step.
  Outcome search();
  // Takes a call that the memo knows returns: on at its end, as if it had returned.
  KoStatus skipCall(KoStateTransition* t, const Memo* m);

  const Memo* findMemo(const void* state, uint64_t place, uint32_t kind) const;
  KoStatus remember(const void* state, uint64_t place, uint32_t kind, int32_t outcome, uint64_t end = 0,
                    uint32_t tokens = 0, uint32_t height = 0);
  // A new frame on top (the goal's first).
  KoStatus pushFrame(KoParseState* back, const KoParseState* start, int16_t number);

  // Deletes a chain of choices, but for those that live in the run itself.
  void deleteChoices(KoBacktrackPosition* c) {
    while (c) {
      KoBacktrackPosition* outer = c->previous;
      c->previous = nullptr;
      if (c >= inlineChoices_ && c < inlineChoices_ + kInlineChoices) {
        delete c->token;
        delete c->literalScanner;
        c->token = nullptr;
        c->literalScanner = nullptr;
      } else {
        delete c;
      }
      c = outer;
    }
  }
  // The transition for the token where nothing is left to decide: no option to skip, the
  // compiled row (or a state's only, default, transition) gives it, and taking it opens no
  // choice, does not end the goal before the end of the text and is not a call whose
  // outcome the memo may know. Null: the general way below decides.
  KoStateTransition* decided() const {
    if (skip_ || !dispatchOn_) return nullptr;
    KoStateTransition* t;
    if (!state_->getTransitions()) {
      t = state_->getDefaultTransition();
    } else {
      const uint32_t cls = grammar_->dispatchClass(type_);
      if (cls == KoGrammar::kNoDispatch) return nullptr;
      t = state_->dispatch(cls);
    }
    if (!t || t->getTokenType() == lxLiteralContents) return nullptr;
    const KoStateTransition* d = state_->getDefaultTransition();
    if (t != d && (t->isAmbiguous() || (d && t->mayNeedDefault()))) return nullptr;
    const ActionType action = t->getAction();
    if (action == atReturn && bottomFrame() && type_ != lxEnd) return nullptr;
    if (action == atCall && choices_) return nullptr;
    return t;
  }

  static constexpr uint32_t kInlineFrames = 64;
  static constexpr uint32_t kInlineMemo = 64;  // a power of two
  static constexpr uint32_t kInlineChoices = 8;

  KoParser* parser_;
  const KoGrammar* grammar_ = parser_->grammar_;
  KoLexer lexer_;
  KoBacktrackPosition* choices_ = nullptr;  // innermost first
  KoBacktrackPosition* freeChoices_ = nullptr;
  KoParseState* state_ = nullptr;
  int16_t type_ = lxNone;
  const char* text_ = nullptr;
  uint16_t skip_ = 0;
  bool noNewChoice_ = false;
  KoReduction* root_ = nullptr;  // what the goal's frame returned
  Frame inlineFrames_[kInlineFrames];
  Frame* frames_ = inlineFrames_;
  uint32_t frameRoom_ = kInlineFrames;
  bool started_ = false;  // the goal's frame is pushed
  uint32_t depth_ = 0;      // frames above the goal's
  uint32_t tokens_ = 0;     // tokens read on the way to here
  uint32_t maxTokens_ = 0;  // the most read on any way
  uint64_t steps_ = 0;
  uint64_t budget_ = KoParser::kStepBase + parser_->stepsPerToken_;  // the steps allowed so far
  Memo inlineMemo_[kInlineMemo];
  Memo* memo_ = inlineMemo_;
  uint32_t memoSize_ = kInlineMemo;  // slots, a power of two
  uint32_t memoUsed_ = 0;
  bool memoOn_;
  bool dispatchOn_;
  KoBacktrackPosition inlineChoices_[kInlineChoices];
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
    const uint32_t size = memoSize_ * 2;
    if (size > kRamMaxRequest / sizeof(Memo)) return KoStatusOk;  // as large as it gets
    Memo* table = static_cast<Memo*>(ramAllocZ(size * static_cast<uint32_t>(sizeof(Memo))));
    if (!table) return KoStatusFailed;
    for (uint32_t i = 0; i < memoSize_; ++i) {
      if (!memo_[i].place) continue;
      uint32_t j = static_cast<uint32_t>(memoHash(memo_[i].state, memo_[i].place, memo_[i].kind)) & (size - 1);
      while (table[j].place) j = (j + 1) & (size - 1);
      table[j] = memo_[i];
    }
    if (memo_ != inlineMemo_) ramFree(memo_);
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

KoStatus KoParser::Run::pushFrame(KoParseState* back, const KoParseState* start, int16_t number) {
  const uint32_t at = started_ ? depth_ + 1 : 0;
  if (at >= frameRoom_) {
    const uint32_t room = frameRoom_ * 2;
    const uint32_t bytes = room * static_cast<uint32_t>(sizeof(Frame));
    if (frames_ != inlineFrames_) {
      if (ramResize(&frames_, bytes)) return KoStatusFailed;
    } else {
      auto* frames = static_cast<Frame*>(ramAlloc(bytes));
      if (!frames) return KoStatusFailed;
      std::memcpy(frames, inlineFrames_, sizeof inlineFrames_);
      frames_ = frames;
    }
    frameRoom_ = room;
  }
  // Where a frame was called matters only to the memo, which hears of a frame's return
  // or failure only when it was called while a choice was open.
  frames_[at] = {back, nullptr, nullptr, start, choices_ ? lexer_.placeKey() : 0, tokens_, 0, number};
  started_ = true;
  depth_ = at;
  return KoStatusOk;
}

bool KoParser::Run::predictLast(KoStateTransition** t) {
  int16_t type = lxNone;
  const char* text = nullptr;
  bool peeked = false;
  KoStateTransition* last = nullptr;
  for (uint32_t skip = 0; skip <= 0xFFFF; ++skip) {
    KoStateTransition* option = nullptr;
    if (state_->nextState(type_, text_, &option, static_cast<uint16_t>(skip))) break;
    if (last) {
      if (!last->afterKnown()) return false;
      if (!peeked && lexer_.peekToken(&type, &text)) return false;
      peeked = true;
      if (last->mayGoOnWith(type, text)) return false;
    }
    last = option;
  }
  if (!peeked || (last->getAction() == atReturn && bottomFrame() && type_ != lxEnd)) return false;
  *t = last;
  return true;
}

KoStatus KoParser::Run::restore(KoBacktrackPosition* c, bool failing) {
  if (c->place ? lexer_.restorePlace(c->place)
               : lexer_.restorePosition(c->token, c->subPosition, c->literalScanner, &c->literalToken))
    return KoStatusFailed;
  while (depth_ > c->depth) {
    Frame& f = frames_[depth_];
    Frame& below = frames_[depth_ - 1];
    if (below.height < f.height + 1) below.height = f.height + 1;
    if (failing && remember(f.start, f.place, kCall, -1, 0, 0, f.height)) return KoStatusFailed;
    // Frames made while a choice was open gathered nothing; the list goes in any case.
    freeList(f.first);
    f.first = f.last = nullptr;
    --depth_;
  }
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
  c->state = state_;
  c->tokenType = type_;
  c->depth = depth_;
  c->tokenCount = tokens_;
  c->previous = choices_;
  choices_ = c;
  return KoStatusOk;
}

void KoParser::Run::report() {
  // Frames from the bottom (the goal's) upwards.
  if (!started_) return;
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
  if (tokens_ > maxTokens_) furthest(tokens_);
  Frame& f = frames_[depth_];
  if (f.height < m->height + 1) f.height = m->height + 1;
  state_ = t->getPushState();
  return KoStatusOk;
}

KoParser::Run::Outcome KoParser::Run::step(KoStateTransition* t) {
  switch (t->getAction()) {
    case atMatch: {
      if (!choices_) {
        KoReduction* r = KoReduction::newWithString(type_, text_);
        if (!r) return kFailed;
        gather(frames_[depth_], r);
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
      if (pushFrame(t->getPushState(), t->getNextParseState(), t->getProductionNumber())) return kFailed;
      state_ = t->getNextParseState();
      return kGoOn;
    }
    case atReturn: {
      // The production decides every choice made in its own frame, by the option that
      // is being tried.
      while (choices_ && choices_->depth == depth_) {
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
      Frame& f = frames_[depth_];
      if (depth_) {
        // Still in trial mode: where the production returned is worth remembering (when
        // the place it returned at has a key to come back to).
        const uint64_t end = choices_ && f.place ? lexer_.placeKey() : 0;
        if (end && remember(f.start, f.place, kCall, 1, end, tokens_ - f.tokens, f.height)) return kFailed;
        Frame& below = frames_[depth_ - 1];
        if (below.height < f.height + 1) below.height = f.height + 1;
      }
      KoReduction* children = f.first;
      f.first = f.last = nullptr;
      KoReduction* result = nullptr;
      if (!choices_) {
        parser_->reductFailed_ = false;
        result = parser_->ReductProc(f.number, children);
        if (parser_->reductFailed_) {
          delete result;
          return kFailed;
        }
      } else {
        freeList(children);  // none: nothing is gathered while a choice is open
      }
      if (!depth_) {
        root_ = result;  // the goal's frame returned: the text is accepted
        return kAccepted;
      }
      state_ = f.back;
      --depth_;
      gather(frames_[depth_], result);
      return kGoOn;
    }
    case atGoTo:
      state_ = t->getNextParseState();
      return kGoOn;
    case atAccept:
      return kAccepted;
  }
  return kFailed;
}

KoStatus KoParser::Run::parse(KoReduction** root) {
  KoProduction* goal = parser_->grammar_->getGoal();
  if (pushFrame(nullptr, goal->getStartState(), goal->getNumber())) return KoStatusFailed;
  if (parser_->quoteSet_) lexer_.setQuoteChars(parser_->quotes_[0], parser_->quotes_[1], parser_->quotes_[2]);
  if ((parser_->validFirst_ || parser_->validMiddle_ || parser_->valid_) &&
      lexer_.setCharSets(parser_->validFirst_, parser_->validMiddle_, parser_->valid_))
    return KoStatusFailed;
  state_ = goal->getStartState();
  if (readToken()) return report(), KoStatusFailed;
  frames_[0].place = lexer_.placeKey();

  for (;;) {
    ++steps_;
    if (overBudget()) return overLimit(kMsgTooComplex), KoStatusFailed;
    KoStateTransition* t = decided();
    Outcome o;
    if (t) {
      noNewChoice_ = false;
      o = step(t);
    } else {
      o = search();
    }
    if (o == kFailed) return KoStatusFailed;
    if (o == kAccepted) {
      *root = root_;
      root_ = nullptr;
      return KoStatusOk;
    }
  }
}

KoParser::Run::Outcome KoParser::Run::search() {
  KoStateTransition* t = nullptr;
  bool found = usable(skip_, &t);
  bool mayOpen = !noNewChoice_;
  noNewChoice_ = false;
  if (found && mayOpen && opensChoice(t)) {
    if (predictLast(&t)) {
      mayOpen = false;
    } else {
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
  }
  for (;;) {
    if (!found) {
      Back b = backtrack(&t);
      if (b == kNoChoice) return report(), kFailed;
      if (b == kBackFailed) return kFailed;
      if (overBudget()) return overLimit(kMsgTooComplex);
      mayOpen = false;
    }
    skip_ = 0;
    if (t->getTokenType() == lxLiteralContents && t->getAction() == atMatch) {
      const char* inside = nullptr;
      if (!lexer_.inLiteral() || lexer_.takeLiteralContents(&inside)) return report(), kFailed;
      type_ = lxLiteralContents;
      text_ = inside;
      mayOpen = false;
    }
    if (mayOpen && opensChoice(t) && openChoice()) return kFailed;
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
        return skipCall(t, m) ? kFailed : kGoOn;
      }
    }
    return step(t);
  }
}

KoStatus KoParser::parse(const char* text, KoReduction** root) {
  if (root) *root = nullptr;
  if (!ok_ || !root || !text || !grammar_->getGoal()) return KoStatusFailed;
  Run run(this, text);
  return run.parse(root);
}
