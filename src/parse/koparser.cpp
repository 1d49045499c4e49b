// Parser runtime: walks a compiled grammar over a text, backtracking over open choices,
// and builds the tree of reductions once every choice is decided.
#include <cstring>

#include "ko/koparse.h"
#include "ko/kostr.h"
#include "ko/ram.h"

// --- KoReduction ---

KoReduction::KoReduction(int16_t number, const char* string) : number_(number) {
  terminal_ = (number != 0 && number < 1000) ? 1 : 0;
  if (string && !(string_ = ramAllocStr(string))) ok_ = false;
}

KoReduction::~KoReduction() {
  ramFree(string_);
  KoReduction* c = takeChildren();
  while (c) {
    KoReduction* after = c->next_;
    c->next_ = c->prev_ = nullptr;
    c->parent_ = nullptr;
    delete c;
    c = after;
  }
  if (prev_) prev_->next_ = next_;
  if (next_) next_->prev_ = prev_;
  if (parent_ && parent_->child_ == this) parent_->child_ = next_;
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
  return KoStatusOk;
}
KoStatus KoReduction::setNextSibling(KoReduction* r) {
  next_ = r;
  return KoStatusOk;
}
KoStatus KoReduction::setPrevSibling(KoReduction* r) {
  prev_ = r;
  return KoStatusOk;
}
KoStatus KoReduction::setParent(KoReduction* r) {
  parent_ = r;
  return KoStatusOk;
}

void KoReduction::appendChild(KoReduction* r) {
  if (!r) return;
  KoReduction* last = child_;
  if (!last) {
    child_ = r;
    r->prev_ = nullptr;
  } else {
    while (last->next_) last = last->next_;
    last->next_ = r;
    r->prev_ = last;
  }
  for (; r; r = r->next_) r->parent_ = this;
}

KoReduction* KoReduction::takeChildren() {
  KoReduction* c = child_;
  child_ = nullptr;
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

// The work objects of one parse, released together on every path.
class KoParser::Run : public KoObject {
 public:
  Run(KoParser* parser, const char* text) : parser_(parser), lexer_(text, parser->keywords_) {}
  ~Run() override {
    delete choices_;
    delete stack_;
    delete head_;
    delete final_;
    delete freeNodes_;
    while (KoReduction* h = freeHeads_) {
      freeHeads_ = h->nextSibling();
      h->setNextSibling(nullptr);
      delete h;
    }
  }

  KoStatus parse(KoReduction** root);

 private:
  enum Outcome { kGoOn, kAccepted, kFailed };

  KoStatus setToken(int16_t type, const char* text) {
    type_ = type;
    text_ = text;
    return KoStatusOk;
  }
  // A token the lexer cannot map stands as type 0 with its text, for the failure report.
  KoStatus readToken() {
    const char* text = nullptr;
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
  // Goes back to choice c: lexer, stack, head, state and token as when it was made.
  KoStatus restore(KoBacktrackPosition* c);
  KoStatus openChoice();
  void report();
  Outcome step(KoStateTransition* t);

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
  KoParseState* state_ = nullptr;
  int16_t type_ = lxNone;
  const char* text_ = nullptr;
  uint16_t skip_ = 0;
  bool noNewChoice_ = false;
  KoReduction* root_ = nullptr;
  KoParseStackNode* freeNodes_ = nullptr;  // chained by their next links
  KoReduction* freeHeads_ = nullptr;       // chained by their next-sibling links
};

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

KoStatus KoParser::Run::restore(KoBacktrackPosition* c) {
  if (lexer_.restorePosition(c->token, c->subPosition, c->literalScanner, &c->literalToken))
    return KoStatusFailed;
  while (stack_ != c->stack) {
    KoParseStackNode* top = stack_;
    stack_ = top->releaseNext();
    if (top->getReduction() == c->reduction) top->releaseReduction();
    dropNode(top);
  }
  if (head_ != c->reduction) dropHead(head_);
  head_ = c->reduction;
  state_ = c->state;
  type_ = c->tokenType;
  text_ = lexer_.getTokenText();
  return KoStatusOk;
}

KoStatus KoParser::Run::openChoice() {
  KoBacktrackPosition* c = new KoBacktrackPosition;
  if (!c) return KoStatusFailed;
  // The token's text is not copied: restoring the lexer brings it back.
  if (lexer_.savePosition(&c->token, &c->subPosition, &c->literalScanner, &c->literalToken)) {
    delete c;
    return KoStatusFailed;
  }
  c->stack = stack_;
  c->state = state_;
  c->reduction = head_;
  c->tokenType = type_;
  c->previous = choices_;
  choices_ = c;
  return KoStatusOk;
}

void KoParser::Run::report() {
  // Frames from the bottom (the goal's) upwards.
  uint32_t depth = 0;
  for (KoParseStackNode* n = stack_; n; n = n->getNext()) ++depth;
  KoStateTransition* first = state_ ? state_->getTransitions() : nullptr;
  for (uint32_t level = depth; level > 0; --level) {
    KoParseStackNode* n = stack_;
    for (uint32_t i = 1; i < level; ++i) n = n->getNext();
    KoProduction* p = nullptr;
    for (KoProduction* q = parser_->grammar_->getProductions(); q && !p; q = q->nextProduction())
      if (q->getNumber() == n->getNumber()) p = q;
    if (parser_->FailProc(type_, text_, n->getNumber(), p ? p->getName() : nullptr, first)) return;
  }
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
      return kGoOn;
    }
    case atCall: {
      KoReduction* head = newHead();
      KoParseStackNode* node = head ? newNode(t->getPushState(), t->getProductionNumber()) : nullptr;
      if (!node) {
        dropHead(head);
        return kFailed;
      }
      stack_ = node;
      head_ = head;
      state_ = t->getNextParseState();
      return kGoOn;
    }
    case atReturn: {
      // The production decides every choice made in its own frame.
      while (choices_ && choices_->stack == stack_) {
        if (!choices_->previous) {
          // The outermost choice is decided: parse its stretch again, building.
          KoBacktrackPosition* c = choices_;
          choices_ = nullptr;
          KoStatus st = restore(c);
          skip_ = c->skipCount;
          delete c;
          noNewChoice_ = true;
          return st ? kFailed : kGoOn;
        }
        KoBacktrackPosition* c = choices_;
        choices_ = c->previous;
        c->previous = nullptr;
        delete c;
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
    KoStateTransition* t = nullptr;
    bool found = usable(skip_, &t);
    bool mayOpen = !noNewChoice_;
    noNewChoice_ = false;
    while (!found) {
      if (!choices_) return report(), KoStatusFailed;
      KoBacktrackPosition* c = choices_;
      if (restore(c)) return KoStatusFailed;
      ++c->skipCount;
      found = usable(c->skipCount, &t);
      // A choice at its last option has nothing left to offer: it goes now, so that the
      // parse builds on from here instead of finishing in trial mode and coming back to
      // read the same stretch again (the parser stands at the choice's place either way).
      KoStateTransition* later = nullptr;
      if (!found || !usable(c->skipCount + 1, &later)) {
        choices_ = c->previous;
        c->previous = nullptr;
        delete c;
        if (!found && !choices_) {
          report();
          return KoStatusFailed;
        }
      }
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
    // Open a choice where another transition could take the token, including the state's
    // default after the matching ones.
    if (mayOpen && t != state_->getDefaultTransition() &&
        (t->isAmbiguous() || (state_->getDefaultTransition() && t->mayNeedDefault())) && openChoice())
      return KoStatusFailed;
    Outcome o = step(t);
    if (o == kFailed) return KoStatusFailed;
    if (o == kAccepted) {
      *root = root_;
      root_ = nullptr;
      return KoStatusOk;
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
