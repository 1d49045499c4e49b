// Grammar model and compiler: production texts to elements, first lists and state networks.
#include "ko/koparse.h"

#include <algorithm>
#include <cstring>

#include "ko/kostr.h"
#include "ko/ram.h"

namespace {

// Lexer types of the notation's own punctuation.
constexpr int16_t kTilde = lexPunctuationType('~');
constexpr int16_t kStar = lexPunctuationType('*');
constexpr int16_t kPlus = lexPunctuationType('+');
constexpr int16_t kEquals = lexPunctuationType('=');
constexpr int16_t kBar = lexPunctuationType('|');
constexpr int16_t kBackslash = lexPunctuationType('\\');
constexpr int16_t kOpenBrace = lexPunctuationType('{');
constexpr int16_t kOpenBracket = lexPunctuationType('[');
constexpr int16_t kCloseBrace = lexPunctuationType('}');
constexpr int16_t kCloseBracket = lexPunctuationType(']');
constexpr int16_t kColon = lexPunctuationType(':');
constexpr int16_t kGrave = lexPunctuationType('`');
constexpr int16_t kDoubleQuote = lexPunctuationType('"');
constexpr int16_t kApostrophe = lexPunctuationType('\'');

// Nesting of groups in a production text and of productions in first lists; deeper
// grammars are refused rather than risking the stack.
constexpr uint32_t kMaxDepth = 200;

KoStatus copyString(char** target, const char* text) {
  char* copy = nullptr;
  if (text && !(copy = ramAllocStr(text))) return KoStatusFailed;
  ramFree(*target);
  *target = copy;
  return KoStatusOk;
}

bool lowerWord(const char* text, bool dashes) {
  if (!text || !*text) return false;
  for (const char* p = text; *p; ++p) {
    if (*p >= 'a' && *p <= 'z') continue;
    if (dashes && *p == '-' && p != text) continue;
    return false;
  }
  return true;
}

template <typename T>
KoStatus link(T* p, T** out) {
  if (!p) return KoStatusFailed;
  if (out) *out = p;
  return KoStatusOk;
}

}  // namespace

// --- KoStateTransition ---

KoStateTransition::~KoStateTransition() {
  ramFree(tokenString_);
  delete after_;
  KoStateTransition* t = next_;
  while (t) {
    KoStateTransition* after = t->next_;
    t->next_ = nullptr;
    delete t;
    t = after;
  }
}

KoStatus KoStateTransition::setTokenString(const char* text) { return copyString(&tokenString_, text); }

void KoStateTransition::setAfter(KoTokenNode* tokens, uint32_t mayReturn) {
  if (tokens != after_) delete after_;
  after_ = tokens;
  afterKnown_ = 1;
  afterReturns_ = mayReturn ? 1 : 0;
}

bool KoStateTransition::mayGoOnWith(int16_t type, const char* text) const {
  if (!afterKnown_ || afterReturns_) return true;
  for (const KoTokenNode* n = after_; n; n = n->getNext()) {
    const int16_t e = n->getType();
    if (e == lxLiteralContents) return true;
    if (type == lxLiteralQuote) {
      const char q = text ? text[0] : 0;
      if (e == lxLiteralQuote || !text || (e == kGrave && q == '`') || (e == kDoubleQuote && q == '"') ||
          (e == kApostrophe && q == '\''))
        return true;
      continue;
    }
    if (e != type) continue;
    if (type != lxIdentifier || !n->getString() || !text || strEqualCi(n->getString(), text)) return true;
  }
  return false;
}
KoStatus KoStateTransition::getNextTransition(KoStateTransition** next) const { return link(next_, next); }
KoStatus KoStateTransition::getPrevTransition(KoStateTransition** prev) const { return link(prev_, prev); }

KoStatus KoStateTransition::match(int16_t type, const char* text) const {
  if (tokenType_ == lxLiteralContents) return KoStatusOk;
  if (type == lxLiteralQuote) {
    if (tokenType_ == lxLiteralQuote) return KoStatusOk;
    const char q = text ? text[0] : 0;
    if ((tokenType_ == kGrave && q == '`') || (tokenType_ == kDoubleQuote && q == '"') ||
        (tokenType_ == kApostrophe && q == '\''))
      return KoStatusOk;
    return KoStatusFailed;
  }
  if (type != tokenType_) return KoStatusFailed;
  if (type == lxIdentifier && tokenString_ && !(text && strEqualCi(tokenString_, text))) return KoStatusFailed;
  return KoStatusOk;
}

void KoStateTransition::addToListEnd(KoStateTransition* t) {
  KoStateTransition* last = this;
  for (KoStateTransition* o = this; o; o = o->next_) {
    // Either direction counts: an identifier with a text and a text-less one overlap
    // whichever of them came first.
    if (!o->match(t->tokenType_, t->tokenString_) || !t->match(o->tokenType_, o->tokenString_)) {
      o->ambiguous_ = 1;
      t->ambiguous_ = 1;
    }
    last = o;
  }
  last->next_ = t;
  t->prev_ = last;
  t->next_ = nullptr;
}

// --- KoParseState ---

KoParseState::~KoParseState() {
  ramFree(index_);
  delete transitions_;
  delete default_;
  KoParseState* s = next_;
  while (s) {
    KoParseState* after = s->next_;
    s->next_ = nullptr;
    delete s;
    s = after;
  }
}

KoStatus KoParseState::nextState(int16_t type, const char* text, KoStateTransition** out, uint16_t skip) const {
  if (!transitions_) return link(default_, out);
  if (index_ && !indexWild_ && type != lxLiteralQuote) {
    // Only transitions of the token's own type can take it (match accepts another type
    // only for a literal-contents transition or a literal quote token): the index holds
    // them together, in list order.
    const uint32_t bit = static_cast<uint16_t>(type) & 127;
    // No transition of the type at all (the usual case where only the default goes on):
    // nothing to search.
    const uint32_t end = (indexTypes_[bit >> 6] >> (bit & 63)) & 1 ? indexCount_ : 0;
    // The first entry of the type, by a search without branches to mispredict.
    const IndexEntry* base = index_;
    uint32_t n = end;
    while (n > 1) {
      const uint32_t half = n / 2;
      base = base[half - 1].type < type ? base + half : base;
      n -= half;
    }
    const uint32_t lo = static_cast<uint32_t>(base - index_) + (n == 1 && base->type < type ? 1 : 0);
    for (uint32_t i = lo; i < end && index_[i].type == type; ++i) {
      KoStateTransition* t = index_[i].transition;
      // Of the same type (match's rule): only an identifier with a text can refuse it.
      const char* own = t->getTokenString();
      if (type == lxIdentifier && own && !(text && strEqualCi(own, text))) continue;
      if (skip == 0) return link(t, out);
      --skip;
    }
  } else {
    for (KoStateTransition* t = transitions_; t; t = t->nextTransition()) {
      if (t->match(type, text)) continue;
      if (skip == 0) return link(t, out);
      --skip;
    }
  }
  if (skip == 0 && default_) return link(default_, out);
  return KoStatusFailed;
}

KoStatus KoParseState::indexTransitions() {
  row_ = nullptr;
  ramFree(index_);
  index_ = nullptr;
  indexCount_ = 0;
  indexWild_ = false;
  indexTypes_[0] = indexTypes_[1] = 0;
  uint32_t n = 0;
  for (KoStateTransition* t = transitions_; t; t = t->nextTransition()) ++n;
  if (!n) return KoStatusOk;
  if (n > 0xFFFF) return KoStatusOk;  // walked
  auto* index = static_cast<IndexEntry*>(ramAlloc(n * static_cast<uint32_t>(sizeof(IndexEntry))));
  if (!index) return KoStatusFailed;
  n = 0;
  for (KoStateTransition* t = transitions_; t; t = t->nextTransition()) {
    index[n] = {t->getTokenType(), static_cast<uint16_t>(n), t};
    if (t->getTokenType() == lxLiteralContents) indexWild_ = true;
    const uint32_t bit = static_cast<uint16_t>(t->getTokenType()) & 127;
    indexTypes_[bit >> 6] |= 1ull << (bit & 63);
    ++n;
  }
  std::sort(index, index + n, [](const IndexEntry& a, const IndexEntry& b) {
    return a.type != b.type ? a.type < b.type : a.order < b.order;
  });
  index_ = index;
  indexCount_ = n;
  return KoStatusOk;
}

void KoParseState::addTransition(KoStateTransition* t) {
  row_ = nullptr;
  ramFree(index_);
  index_ = nullptr;
  indexCount_ = 0;
  if (transitions_) {
    transitions_->addToListEnd(t);
  } else {
    transitions_ = t;
    t->setPrevTransition(nullptr);
    t->setNextTransition(nullptr);
  }
}

void KoParseState::setDefaultTransition(KoStateTransition* t) {
  if (t == default_) return;
  row_ = nullptr;
  delete default_;
  default_ = t;
}

KoStatus KoParseState::getNextState(KoParseState** next) const { return link(next_, next); }
KoStatus KoParseState::getPrevState(KoParseState** prev) const { return link(prev_, prev); }

// --- KoBNFElement ---

KoBNFElement::~KoBNFElement() {
  ramFree(tokenString_);
  delete contains_;
  delete nextAlt_;
  // Sequences can be long: their elements go one by one.
  KoBNFElement* e = nextSeq_;
  while (e) {
    KoBNFElement* after = e->nextSeq_;
    e->nextSeq_ = nullptr;
    delete e;
    e = after;
  }
}

KoStatus KoBNFElement::getTokenString(char* buffer, uint32_t size) const {
  if (!tokenString_ || !buffer || size == 0) return KoStatusFailed;
  uint32_t n = static_cast<uint32_t>(std::strlen(tokenString_));
  if (n >= size) n = size - 1;
  std::memcpy(buffer, tokenString_, n);
  buffer[n] = 0;
  return KoStatusOk;
}

KoStatus KoBNFElement::setTokenString(const char* text) { return copyString(&tokenString_, text); }
KoStatus KoBNFElement::getPrevAlternation(KoBNFElement** e) const { return link(prevAlt_, e); }
KoStatus KoBNFElement::getNextAlternation(KoBNFElement** e) const { return link(nextAlt_, e); }
KoStatus KoBNFElement::getPrevSequential(KoBNFElement** e) const { return link(prevSeq_, e); }
KoStatus KoBNFElement::getNextSequential(KoBNFElement** e) const { return link(nextSeq_, e); }
KoStatus KoBNFElement::getContains(KoBNFElement** e) const { return link(contains_, e); }
KoStatus KoBNFElement::getContainedBy(KoBNFElement** e) const { return link(containedBy_, e); }
KoStatus KoBNFElement::getNonTerminal(KoProduction** p) const { return link(nonTerminal_, p); }

// --- KoProduction ---

KoProduction::KoProduction() { start_ = last_ = new KoParseState; }

KoProduction::~KoProduction() {
  ramFree(name_);
  delete compiled_;
  delete first_;
  delete start_;
}

KoStatus KoProduction::getCompiledProduction(KoBNFElement** e) const { return link(compiled_, e); }
KoStatus KoProduction::getFirstList(KoTokenNode** list) const { return link(first_, list); }
KoStatus KoProduction::getNextProduction(KoProduction** p) const { return link(next_, p); }
KoStatus KoProduction::setName(const char* name) { return copyString(&name_, name); }

void KoProduction::setCompiledProduction(KoBNFElement* e) {
  if (e == compiled_) return;
  delete compiled_;
  compiled_ = e;
}

void KoProduction::setFirstList(KoTokenNode* list) {
  if (list == first_) return;
  delete first_;
  first_ = list;
}

void KoProduction::addToEnd(KoProduction* p) {
  KoProduction* last = this;
  while (last->next_) last = last->next_;
  last->next_ = p;
}

KoParseState* KoProduction::newState() {
  if (!start_) return nullptr;
  KoParseState* s = new KoParseState;
  if (!s) return nullptr;
  last_->setNextState(s);
  s->setPrevState(last_);
  last_ = s;
  return s;
}

// --- reading production texts ---

namespace {

class Reader {
 public:
  Reader(const char* text, KoKeywordList* keywords) : lexer_(text, keywords) { lexer_.setQuoteChars(0, 0, 0); }

  // Status 1 for a text that breaks the notation or memory exhaustion.
  KoStatus readProduction(KoProduction* p) {
    if (advance() || readSymbolName() || p->setName(text_)) return KoStatusFailed;
    if (advance() || type_ != kColon || advance() || type_ != kColon || advance() || type_ != kEquals)
      return KoStatusFailed;
    if (advance()) return KoStatusFailed;
    KoBNFElement* alts = nullptr;
    KoStatus st = readAlternatives(&alts, 0);
    p->setCompiledProduction(alts);
    if (st || type_ != lxEnd) return KoStatusFailed;
    return KoStatusOk;
  }

 private:
  KoStatus advance() {
    if (lexer_.nextToken(&type_, &text_)) return KoStatusFailed;
    return KoStatusOk;
  }

  // The current token is a lower-case word: read it again with "-" allowed inside.
  KoStatus readSymbolName() {
    if (type_ != lxIdentifier || !lowerWord(text_, false)) return KoStatusFailed;
    if (lexer_.stepBack()) return KoStatusFailed;
    KoScanner* sc = lexer_.currentScanner();
    if (sc->extraMiddleChars().concat('-')) return KoStatusFailed;
    KoStatus st = advance();
    sc->extraMiddleChars().unInitialize();
    sc->extraFirstChars().unInitialize();
    if (st || type_ != lxIdentifier || !lowerWord(text_, true)) return KoStatusFailed;
    return KoStatusOk;
  }

  static bool endsSequence(int16_t type) {
    return type == lxEnd || type == kBar || type == kCloseBrace || type == kCloseBracket;
  }

  KoStatus readAlternatives(KoBNFElement** out, uint32_t depth) {
    if (depth > kMaxDepth) return KoStatusFailed;
    KoBNFElement* last = nullptr;
    for (;;) {
      KoBNFElement* seq = nullptr;
      KoStatus st = readSequence(&seq, depth);
      if (seq) {
        if (last) {
          last->setNextAlternation(seq);
          seq->setPrevAlternation(last);
        } else {
          *out = seq;
        }
        last = seq;
      }
      if (st) return KoStatusFailed;
      if (type_ != kBar) return KoStatusOk;
      if (advance()) return KoStatusFailed;
    }
  }

  KoStatus readSequence(KoBNFElement** out, uint32_t depth) {
    if (endsSequence(type_)) return KoStatusFailed;  // an empty sequence
    KoBNFElement* last = nullptr;
    while (!endsSequence(type_)) {
      KoBNFElement* e = new KoBNFElement;
      if (!e) return KoStatusFailed;
      if (last) {
        last->setNextSequential(e);
        e->setPrevSequential(last);
      } else {
        *out = e;
      }
      last = e;
      if (readPart(e, depth)) return KoStatusFailed;
    }
    return KoStatusOk;
  }

  KoStatus readPart(KoBNFElement* e, uint32_t depth) {
    if (type_ == kOpenBracket || type_ == kOpenBrace) {
      const int16_t close = type_ == kOpenBracket ? kCloseBracket : kCloseBrace;
      e->setBracket(type_ == kOpenBracket ? btOptional : btGroup);
      if (advance()) return KoStatusFailed;
      KoBNFElement* inside = nullptr;
      KoStatus st = readAlternatives(&inside, depth + 1);
      e->setContains(inside);
      if (st || type_ != close || advance()) return KoStatusFailed;
      if (close == kCloseBrace && (type_ == kStar || type_ == kPlus)) {
        e->setClosure(type_ == kStar ? ctZeroOrMore : ctOneOrMore);
        if (advance()) return KoStatusFailed;
      }
      return KoStatusOk;
    }
    if (type_ == kBackslash || type_ == kTilde) {
      const bool exact = type_ == kTilde;
      if (advance() || type_ == lxEnd) return KoStatusFailed;
      if (exact) {
        // "~" + token: an identifier spelled like that token.
        e->setTokenType(lxIdentifier);
        e->setExactWord(1);
        if (e->setTokenString(text_)) return KoStatusFailed;
      } else {
        e->setTokenType(type_);
        if (type_ == lxIdentifier) {
          // An escaped lower-case word is that identifier, not a symbol.
          e->setExactWord(1);
          if (e->setTokenString(text_)) return KoStatusFailed;
        }
      }
      return advance();
    }
    if (type_ == lxIdentifier) {
      if (readSymbolName()) return KoStatusFailed;
      if (!std::strcmp(text_, "alphanum")) {
        e->setTokenType(lxIdentifier);
      } else if (!std::strcmp(text_, "number")) {
        e->setTokenType(lxNumber);
      } else if (!std::strcmp(text_, "literal-contents")) {
        e->setTokenType(lxLiteralContents);
      } else if (!std::strcmp(text_, "literal-quote-char")) {
        e->setTokenType(lxLiteralQuote);
      } else {
        e->setTokenType(lxIdentifier);
        if (e->setTokenString(text_)) return KoStatusFailed;
      }
      return advance();
    }
    if (type_ == lxNone || type_ == lxQuoted || type_ == lxUnterminated) return KoStatusFailed;
    e->setTokenType(type_);  // a keyword, a number or punctuation stands for itself
    return advance();
  }

  KoLexer lexer_;
  int16_t type_ = lxNone;
  const char* text_ = nullptr;
};

// --- symbols, first lists, states ---

class Compiler {
 public:
  explicit Compiler(KoProduction* productions) : productions_(productions) {}

  KoStatus resolve(KoBNFElement* alts, uint32_t depth) {
    if (depth > kMaxDepth) return KoStatusFailed;
    for (KoBNFElement* alt = alts; alt; alt = alt->nextAlternation())
      for (KoBNFElement* e = alt; e; e = e->nextSequential()) {
        if (e->contains() && resolve(e->contains(), depth + 1)) return KoStatusFailed;
        const char* name = e->getTokenStringPtr();
        if (e->getBracket() != btNone || e->getTokenType() != lxIdentifier || !name || e->isExactWord()) continue;
        if (!(name[0] >= 'a' && name[0] <= 'z')) continue;
        KoProduction* p = find(name);
        if (!p) return KoStatusFailed;
        e->setNonTerminal(p);
      }
    return KoStatusOk;
  }

  // The first list of p; fails for left recursion and for a production or loop body that
  // can match nothing.
  KoStatus first(KoProduction* p, uint32_t depth) {
    if (p->firstList()) return KoStatusOk;
    if (depth > kMaxDepth || active_ > kMaxDepth) return KoStatusFailed;
    for (uint32_t i = 0; i < active_; ++i)
      if (inProgress_[i] == p) return KoStatusFailed;  // left recursion
    inProgress_[active_++] = p;
    KoTokenNode* list = nullptr;
    bool nullable = false;
    KoStatus st = alternatives(p->compiledProduction(), &list, &nullable, depth);
    --active_;
    if (st || nullable || !list) {
      delete list;
      return KoStatusFailed;
    }
    p->setFirstList(list);
    return KoStatusOk;
  }

  KoStatus buildProduction(KoProduction* p) {
    return group(p, p->getStartState(), p->compiledProduction(), nullptr, true, false);
  }

 private:
  KoProduction* find(const char* name) const {
    for (KoProduction* p = productions_; p; p = p->nextProduction())
      if (!std::strcmp(p->getName(), name)) return p;
    return nullptr;
  }

  static KoStatus add(KoTokenNode** list, int16_t type, const char* text) {
    if (!*list) {
      KoTokenNode* n = new KoTokenNode(type, text);
      if (!n || !n->isOK()) {
        delete n;
        return KoStatusFailed;
      }
      *list = n;
      return KoStatusOk;
    }
    return (*list)->addDistinct(type, text);
  }

  KoStatus alternatives(KoBNFElement* alts, KoTokenNode** list, bool* nullable, uint32_t depth) {
    *nullable = false;
    for (KoBNFElement* alt = alts; alt; alt = alt->nextAlternation()) {
      bool seqNullable = true;
      // Elements after the first one that must consume add nothing to the list, but their
      // groups are still checked for loops that consume nothing.
      for (KoBNFElement* e = alt; e; e = e->nextSequential()) {
        bool n = false;
        if (element(e, seqNullable ? list : nullptr, &n, depth)) return KoStatusFailed;
        seqNullable = seqNullable && n;
      }
      if (seqNullable) *nullable = true;
    }
    return KoStatusOk;
  }

  // Adds e's first tokens to *list (list null: adds nothing) and tells whether e can match
  // nothing.
  KoStatus element(KoBNFElement* e, KoTokenNode** list, bool* nullable, uint32_t depth) {
    if (e->getBracket() != btNone) {
      bool inner = false;
      if (alternatives(e->contains(), list, &inner, depth + 1)) return KoStatusFailed;
      // A loop whose body can match nothing would go round without consuming.
      if (inner && e->getClosure() != ctNone) return KoStatusFailed;
      *nullable = inner || e->getBracket() == btOptional || e->getClosure() == ctZeroOrMore;
      return KoStatusOk;
    }
    *nullable = false;
    if (KoProduction* callee = e->nonTerminal()) {
      // After consumed material a call cannot be left recursion; its production is
      // checked on its own (and never matches nothing, or compilation fails).
      if (!list) return KoStatusOk;
      if (first(callee, depth + 1)) return KoStatusFailed;
      for (KoTokenNode* n = callee->firstList(); n; n = n->getNext())
        if (add(list, n->getType(), n->getString())) return KoStatusFailed;
      return KoStatusOk;
    }
    return list ? add(list, e->getTokenType(), e->getTokenStringPtr()) : KoStatusOk;
  }

  // A transition from "from" to "to" that goes without reading, or returns when there is
  // no target.
  static KoStateTransition* jump(KoParseState* to) {
    KoStateTransition* t = new KoStateTransition;
    if (!t) return nullptr;
    t->setAction(to ? atGoTo : atReturn);
    t->setNextParseState(to);
    return t;
  }

  // A state whose default returns: the end of a production.
  static KoParseState* returnState(KoProduction* p) {
    KoParseState* s = p->newState();
    if (!s) return nullptr;
    KoStateTransition* t = jump(nullptr);
    if (!t) return nullptr;  // the state stays in the chain and goes with it
    s->setDefaultTransition(t);
    return s;
  }

  static KoStatus transition(KoParseState* in, int16_t type, const char* text, ActionType action,
                             KoParseState* next) {
    KoStateTransition* t = new KoStateTransition;
    if (!t) return KoStatusFailed;
    if (t->setTokenString(text)) {
      delete t;
      return KoStatusFailed;
    }
    t->setTokenType(type);
    t->setAction(action);
    t->setNextParseState(next);
    in->addTransition(t);
    return KoStatusOk;
  }

  KoStatus sequence(KoProduction* p, KoParseState* s, KoBNFElement* first, KoParseState* target) {
    KoParseState* cur = s;
    for (KoBNFElement* e = first; e; e = e->nextSequential()) {
      KoParseState* next = target;
      if (e->nextSequential() && !(next = p->newState())) return KoStatusFailed;
      if (elementStates(p, cur, e, next)) return KoStatusFailed;
      cur = next;
    }
    return KoStatusOk;
  }

  KoStatus elementStates(KoProduction* p, KoParseState* a, KoBNFElement* e, KoParseState* b) {
    if (e->getBracket() == btOptional) return group(p, a, e->contains(), b, false, false);
    if (e->getBracket() == btGroup)
      return group(p, a, e->contains(), b, e->getClosure() != ctZeroOrMore, e->getClosure() != ctNone);
    if (!b && !(b = returnState(p))) return KoStatusFailed;
    KoProduction* callee = e->nonTerminal();
    if (!callee) return transition(a, e->getTokenType(), e->getTokenStringPtr(), atMatch, b);
    for (KoTokenNode* n = callee->firstList(); n; n = n->getNext()) {
      KoStateTransition* t = new KoStateTransition;
      if (!t) return KoStatusFailed;
      if (t->setTokenString(n->getString())) {
        delete t;
        return KoStatusFailed;
      }
      t->setTokenType(n->getType());
      t->setAction(atCall);
      t->setNextParseState(callee->getStartState());
      t->setPushState(b);
      t->setProductionNumber(callee->getNumber());
      a->addTransition(t);
    }
    return KoStatusOk;
  }

  // Copies every transition of "from" into "into" as a go to "from".
  static KoStatus copyAsGoTo(KoParseState* into, const KoParseState* from) {
    for (KoStateTransition* t = from->getTransitions(); t; t = t->nextTransition())
      if (transition(into, t->getTokenType(), t->getTokenString(), atGoTo, const_cast<KoParseState*>(from)))
        return KoStatusFailed;
    return KoStatusOk;
  }

  KoStatus group(KoProduction* p, KoParseState* a, KoBNFElement* alts, KoParseState* b, bool required,
                 bool repeat) {
    if (!required) {
      KoStateTransition* t = jump(b);
      if (!t) return KoStatusFailed;
      a->setDefaultTransition(t);
    }
    KoParseState* loop = nullptr;
    if (repeat && required && !(loop = p->newState())) return KoStatusFailed;
    KoParseState* end = repeat ? (required ? loop : a) : b;
    for (KoBNFElement* alt = alts; alt; alt = alt->nextAlternation()) {
      KoParseState* n = p->newState();
      if (!n || sequence(p, n, alt, end) || copyAsGoTo(a, n)) return KoStatusFailed;
      // An alternative that begins with optional material can begin with what follows it:
      // offer those tokens too, each leading to the state that reads it. The walk stops at
      // the group's own state; loop bodies consume (first lists check that), so no walk
      // comes back round to it otherwise.
      const KoParseState* s = n;
      for (uint32_t steps = 0; steps < 100000; ++steps) {
        const KoStateTransition* d = s->getDefaultTransition();
        if (!d || d->getAction() != atGoTo || !d->getNextParseState() || d->getNextParseState() == a) break;
        s = d->getNextParseState();
        if (copyAsGoTo(a, s)) return KoStatusFailed;
      }
    }
    if (loop) {
      // The loop state offers another pass (a snapshot of a's list: loop differs from a) or
      // leaves to the target.
      for (KoStateTransition* t = a->getTransitions(); t; t = t->nextTransition())
        if (transition(loop, t->getTokenType(), t->getTokenString(), t->getAction(), t->getNextParseState()))
          return KoStatusFailed;
      KoStateTransition* out = jump(b);
      if (!out) return KoStatusFailed;
      loop->setDefaultTransition(out);
    }
    return KoStatusOk;
  }

  KoProduction* productions_;
  // The productions whose first lists are being computed, outermost first.
  KoProduction* inProgress_[kMaxDepth + 1] = {};
  uint32_t active_ = 0;
};

// Where a state has a default transition, a parse that takes a matching transition keeps a
// choice open so that the default can be tried if that fails: the parser then runs in trial
// mode and reads the stretch again once decided. Most defaults (leaving an optional group or
// a loop, returning) cannot go on with the same token at all; this finds those from the
// tokens each state can read next and the tokens that can follow each production, so that
// their transitions open no choice.
class DefaultChoices {
 public:
  explicit DefaultChoices(KoProduction* productions) : productions_(productions) {}
  ~DefaultChoices() {
    for (uint32_t i = 0; states_ && i < stateCount_; ++i) delete states_[i].next;
    for (uint32_t i = 0; follow_ && i < productionCount_; ++i) delete follow_[i];
    ramFree(states_);
    ramFree(follow_);
  }

  KoStatus mark() {
    if (collect()) return KoStatusFailed;
    for (bool changed = true; changed;) {
      changed = false;
      if (spread(&changed)) return KoStatusFailed;
    }
    for (uint32_t i = 0; i < stateCount_; ++i) clear(states_[i]);
    return KoStatusOk;
  }

  // After mark: for every transition that can leave a choice open, the tokens that can
  // follow its own before its production returns (KoStateTransition::setAfter), so that
  // the parser can pass over options that the next token rules out. A transition for which
  // the answer is not certain (literals, or the analysis' work bound reached) gets none.
  KoStatus predict() {
    for (uint32_t i = 0; i < stateCount_; ++i) {
      const KoParseState* s = states_[i].state;
      const KoStateTransition* d = s->getDefaultTransition();
      for (KoStateTransition* t = s->getTransitions(); t; t = t->nextTransition()) {
        if (!t->isAmbiguous() && !(d && t->mayNeedDefault())) continue;
        After a;
        KoStatus st = option(t, t->getTokenType(), t->getTokenString(), 0, &a);
        if (st || a.any) {
          delete a.next;
          if (st) return KoStatusFailed;
          continue;
        }
        t->setAfter(a.next, a.returns ? 1 : 0);
      }
    }
    return KoStatusOk;
  }

 private:
  struct StateInfo {
    const KoParseState* state;
    uint32_t owner;          // index of the production the state belongs to
    KoTokenNode* next;       // tokens the state can read before returning
    bool returns;            // it can return without reading
  };

  static bool quoteType(int16_t t) { return t == kGrave || t == kDoubleQuote || t == kApostrophe || t == lxLiteralQuote; }

  // Could one input token be accepted by transitions of both kinds (see match)?
  static bool overlap(int16_t a, const char* at, int16_t b, const char* bt) {
    if (a == lxLiteralContents || b == lxLiteralContents) return true;
    if (quoteType(a) && quoteType(b)) return a == b || a == lxLiteralQuote || b == lxLiteralQuote;
    if (a != b) return false;
    return !(a == lxIdentifier && at && bt && !strEqualCi(at, bt));
  }

  static bool overlapsList(const KoStateTransition* t, const KoTokenNode* list) {
    for (; list; list = list->getNext())
      if (overlap(t->getTokenType(), t->getTokenString(), list->getType(), list->getString())) return true;
    return false;
  }

  static bool covered(const KoTokenNode* list, int16_t type, const char* text) {
    for (; list; list = list->getNext()) {
      if (list->getType() != type) continue;
      if (type != lxIdentifier || !list->getString() || (text && strEqualCi(list->getString(), text))) return true;
    }
    return false;
  }

  static KoStatus add(KoTokenNode** list, int16_t type, const char* text, bool* changed) {
    if (covered(*list, type, text)) return KoStatusOk;
    *changed = true;
    if (*list) return (*list)->addDistinct(type, text);
    *list = new KoTokenNode(type, text);
    if (*list && (*list)->isOK()) return KoStatusOk;
    delete *list;
    *list = nullptr;
    return KoStatusFailed;
  }

  static KoStatus addAll(KoTokenNode** list, const KoTokenNode* from, bool* changed) {
    for (; from; from = from->getNext())
      if (add(list, from->getType(), from->getString(), changed)) return KoStatusFailed;
    return KoStatusOk;
  }

  KoStatus collect() {
    for (KoProduction* p = productions_; p; p = p->nextProduction()) {
      ++productionCount_;
      for (KoParseState* st = p->getStartState(); st; st = st->nextStateInChain()) ++stateCount_;
    }
    states_ = static_cast<StateInfo*>(ramAllocZ(stateCount_ * sizeof(StateInfo) + 1));
    follow_ = static_cast<KoTokenNode**>(ramAllocZ(productionCount_ * sizeof(KoTokenNode*) + 1));
    if (!states_ || !follow_) return KoStatusFailed;
    uint32_t n = 0, pi = 0;
    bool unused = false;
    for (KoProduction* p = productions_; p; p = p->nextProduction(), ++pi) {
      // Any production may be made the goal, after which the end of the text follows it.
      if (add(&follow_[pi], lxEnd, nullptr, &unused)) return KoStatusFailed;
      for (KoParseState* st = p->getStartState(); st; st = st->nextStateInChain()) states_[n++] = {st, pi, nullptr, false};
    }
    std::sort(states_, states_ + stateCount_, [](const StateInfo& a, const StateInfo& b) { return a.state < b.state; });
    return KoStatusOk;
  }

  StateInfo* find(const KoParseState* s) const {
    StateInfo* end = states_ + stateCount_;
    StateInfo* i = std::lower_bound(states_, end, s, [](const StateInfo& a, const KoParseState* b) { return a.state < b; });
    return i != end && i->state == s ? i : nullptr;
  }

  // One round of growing the next-token sets of the states and the follow sets of the
  // productions; *changed tells whether anything grew.
  KoStatus spread(bool* changed) {
    for (uint32_t i = 0; i < stateCount_; ++i) {
      StateInfo& info = states_[i];
      for (KoStateTransition* t = info.state->getTransitions(); t; t = t->nextTransition()) {
        if (add(&info.next, t->getTokenType(), t->getTokenString(), changed)) return KoStatusFailed;
        if (t->getAction() != atCall) continue;
        StateInfo* callee = find(t->getNextParseState());
        StateInfo* back = find(t->getPushState());
        if (!callee || !back) return KoStatusFailed;
        if (addAll(&follow_[callee->owner], back->next, changed)) return KoStatusFailed;
        if (back->returns && addAll(&follow_[callee->owner], follow_[back->owner], changed)) return KoStatusFailed;
      }
      const KoStateTransition* d = info.state->getDefaultTransition();
      if (!d) continue;
      const StateInfo* target = d->getAction() == atGoTo ? find(d->getNextParseState()) : nullptr;
      const bool returns = d->getAction() == atReturn || (target && target->returns);
      if (returns && !info.returns) info.returns = *changed = true;
      if (target && addAll(&info.next, target->next, changed)) return KoStatusFailed;
    }
    return KoStatusOk;
  }

  // Clears the mark of the transitions of a state whose default cannot take their tokens.
  void clear(const StateInfo& info) const {
    const KoStateTransition* d = info.state->getDefaultTransition();
    if (!d) return;
    const StateInfo* target = d->getAction() == atGoTo ? find(d->getNextParseState()) : nullptr;
    if (d->getAction() != atReturn && !target) return;  // an unknown kind of default: keep the choices
    const bool returns = d->getAction() == atReturn || target->returns;
    for (KoStateTransition* t = info.state->getTransitions(); t; t = t->nextTransition()) {
      const bool may = (target && overlapsList(t, target->next)) || (returns && overlapsList(t, follow_[info.owner]));
      t->setMayNeedDefault(may);
    }
  }

  // What can come after a token X once it is read from a state, in the state's production:
  // the tokens read next before the production returns, whether it can return right after
  // X, and "any" where the analysis gives up (the option then always stays).
  struct After {
    KoTokenNode* next = nullptr;
    bool returns = false;
    bool any = false;
  };
  static constexpr uint32_t kAfterDepth = 64;        // gotos and calls followed on one token
  static constexpr uint32_t kAfterWork = 1000000;    // steps for a whole grammar

  static bool literalType(int16_t t) { return t == lxLiteralContents || quoteType(t); }

  // X read from state s: every transition of s that accepts it, and the default after them
  // (a go to passes X on; a return leaves the production before X is read).
  KoStatus fromState(const KoParseState* s, int16_t xt, const char* xs, uint32_t depth, After* out) {
    if (++work_ > kAfterWork || depth > kAfterDepth) {
      out->any = true;
      return KoStatusOk;
    }
    for (const KoStateTransition* t = s->getTransitions(); t && !out->any; t = t->nextTransition()) {
      if (++work_ > kAfterWork) {
        out->any = true;
        return KoStatusOk;
      }
      if (!overlap(t->getTokenType(), t->getTokenString(), xt, xs)) continue;
      if (option(t, xt, xs, depth, out)) return KoStatusFailed;
    }
    const KoStateTransition* d = s->getDefaultTransition();
    if (d && !out->any) {
      if (d->getAction() == atGoTo && d->getNextParseState()) return fromState(d->getNextParseState(), xt, xs, depth + 1, out);
      out->any = true;
    }
    return KoStatusOk;
  }

  // addAll, counted against the work bound (each node added costs a walk of the list).
  KoStatus merge(After* out, const KoTokenNode* from) {
    bool unused = false;
    for (const KoTokenNode* n = from; n; n = n->getNext()) work_ += 8;
    if (work_ > kAfterWork) {
      out->any = true;
      return KoStatusOk;
    }
    return addAll(&out->next, from, &unused);
  }

  // X read by transition t (which accepts it).
  KoStatus option(const KoStateTransition* t, int16_t xt, const char* xs, uint32_t depth, After* out) {
    if (literalType(t->getTokenType()) || literalType(xt)) {
      out->any = true;
      return KoStatusOk;
    }
    switch (t->getAction()) {
      case atMatch: {
        const StateInfo* n = find(t->getNextParseState());
        if (!n) break;
        if (n->returns) out->returns = true;
        return merge(out, n->next);
      }
      case atGoTo:
        if (!t->getNextParseState()) break;
        return fromState(t->getNextParseState(), xt, xs, depth + 1, out);
      case atCall: {
        // X is read in the called production; after it the callee goes on, or returns and
        // the push state goes on.
        const StateInfo* back = find(t->getPushState());
        if (!back || !t->getNextParseState()) break;
        After inner;
        KoStatus st = fromState(t->getNextParseState(), xt, xs, depth + 1, &inner);
        if (!st && !inner.any) st = merge(out, inner.next);
        delete inner.next;
        if (st) return KoStatusFailed;
        if (inner.any) {
          out->any = true;
          return KoStatusOk;
        }
        if (inner.returns) {
          if (back->returns) out->returns = true;
          return merge(out, back->next);
        }
        return KoStatusOk;
      }
      default:
        break;
    }
    out->any = true;
    return KoStatusOk;
  }

  KoProduction* productions_;
  StateInfo* states_ = nullptr;
  uint32_t stateCount_ = 0;
  KoTokenNode** follow_ = nullptr;
  uint32_t productionCount_ = 0;
  uint32_t work_ = 0;
};

}  // namespace

// --- KoGrammar ---

// The constructors compile at once; isOK tells the outcome.
KoGrammar::KoGrammar(const void* image, KoKeywordList* keywords) : keywords_(keywords) { (void)compile(image); }

KoGrammar::KoGrammar(const void* image, uint32_t size, KoKeywordList* keywords) : keywords_(keywords) {
  (void)compile(image, size);
}

KoGrammar::KoGrammar(const resourceElement* elements, uint16_t count, KoKeywordList* keywords)
    : keywords_(keywords) {
  uint32_t size = 0;
  unsigned char* image = buildImage(elements, count, &size);
  if (image) (void)compile(image, size);
  ramFree(image);
}

KoGrammar::~KoGrammar() {
  clear();
  ramFree(goalName_);
}

void KoGrammar::clear() {
  KoProduction* p = productions_;
  while (p) {
    KoProduction* after = p->nextProduction();
    delete p;
    p = after;
  }
  productions_ = goal_ = nullptr;
  ok_ = 0;
  ramFree(tokenClass_);
  ramFree(rows_);
  tokenClass_ = nullptr;
  rows_ = nullptr;
}

KoStatus KoGrammar::buildDispatch() {
  auto* classes = static_cast<uint8_t*>(ramAllocZ(kClassedTypes));
  if (!classes) return KoStatusFailed;
  // The classes: the types the transitions name, in the order met (a literal quote token
  // is accepted by transitions of other types, so it is left to the lists).
  int16_t typeOf[kNoDispatch];
  uint32_t count = 1, rowCount = 0;
  classes[lxLiteralQuote] = kNoDispatch;
  for (KoProduction* p = productions_; p; p = p->nextProduction()) {
    for (KoParseState* s = p->getStartState(); s; s = s->nextStateInChain()) {
      if (s->getTransitions()) ++rowCount;
      for (KoStateTransition* t = s->getTransitions(); t; t = t->nextTransition()) {
        const uint16_t type = static_cast<uint16_t>(t->getTokenType());
        if (type >= kClassedTypes || classes[type]) continue;
        if (count == kNoDispatch) {
          classes[type] = kNoDispatch;  // more classes than a row holds: the list decides
          continue;
        }
        typeOf[count] = t->getTokenType();
        classes[type] = static_cast<uint8_t>(count++);
      }
    }
  }
  const uint64_t bytes = static_cast<uint64_t>(rowCount) * count * sizeof(KoStateTransition*);
  if (bytes >= kRamMaxRequest) {
    ramFree(classes);  // rows too large to keep: the lists decide
    return KoStatusOk;
  }
  auto* rows = static_cast<KoStateTransition**>(ramAlloc(static_cast<uint32_t>(bytes ? bytes : 1)));
  if (!rows) {
    ramFree(classes);
    return KoStatusFailed;
  }
  KoStateTransition** row = rows;
  for (KoProduction* p = productions_; p; p = p->nextProduction()) {
    for (KoParseState* s = p->getStartState(); s; s = s->nextStateInChain()) {
      if (!s->getTransitions()) continue;
      // A literal-contents transition takes every token, and an identifier transition with
      // a text takes only some identifiers: there the list decides.
      bool wild = false, texts = false;
      for (KoStateTransition* t = s->getTransitions(); t; t = t->nextTransition()) {
        wild = wild || t->getTokenType() == lxLiteralContents;
        texts = texts || (t->getTokenType() == lxIdentifier && t->getTokenString());
      }
      for (uint32_t c = 0; c < count; ++c) {
        KoStateTransition* taken = nullptr;
        if (!wild && !(c && typeOf[c] == lxIdentifier && texts)) {
          taken = s->getDefaultTransition();
          for (KoStateTransition* t = s->getTransitions(); t && c; t = t->nextTransition()) {
            if (t->getTokenType() == typeOf[c]) {
              taken = t;
              break;
            }
          }
        }
        row[c] = taken;
      }
      s->setDispatchRow(wild ? nullptr : row);
      row += count;
    }
  }
  tokenClass_ = classes;
  rows_ = rows;
  return KoStatusOk;
}

unsigned char* KoGrammar::buildImage(const resourceElement* elements, uint16_t count, uint32_t* size) {
  if (size) *size = 0;
  if (!elements && count) return nullptr;
  uint32_t total = 1;
  for (uint16_t i = 0; i < count; ++i) {
    if (!elements[i].text) return nullptr;
    total += static_cast<uint32_t>(std::strlen(elements[i].text)) + 3;
    if (total >= 65536) return nullptr;
  }
  unsigned char* image = static_cast<unsigned char*>(ramAlloc(total));
  if (!image) return nullptr;
  unsigned char* w = image;
  for (uint16_t i = 0; i < count; ++i) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(elements[i].text));
    std::memcpy(w, elements[i].text, n + 1);
    w += n + 1;
    *w++ = static_cast<unsigned char>(elements[i].number & 0xFF);
    *w++ = static_cast<unsigned char>(elements[i].number >> 8);
  }
  *w = 0;
  if (size) *size = total;
  return image;
}

KoStatus KoGrammar::compile(const void* image) {
  // Trusted to be closed: bound the walk only by the largest size an image can have.
  return compileChecked(static_cast<const unsigned char*>(image), UINT64_MAX);
}

KoStatus KoGrammar::compile(const void* image, uint32_t size) {
  return compileChecked(static_cast<const unsigned char*>(image), size);
}

KoStatus KoGrammar::compileChecked(const unsigned char* image, uint64_t size) {
  clear();
  if (!image || size == 0 || image[0] == 0) return KoStatusFailed;
  if (keywords_) (void)keywords_->setExact(1);  // a flag: cannot fail
  KoStatus st = KoStatusOk;
  uint64_t pos = 0;
  KoProduction* last = nullptr;
  while (!st) {
    if (pos >= size) {
      st = KoStatusFailed;  // no end byte within the image
      break;
    }
    const char* text = reinterpret_cast<const char*>(image + pos);
    if (!*text) break;
    uint64_t n = 0;
    while (pos + n < size && text[n]) ++n;
    if (pos + n + 3 > size) {
      st = KoStatusFailed;  // the text, its number or the end byte is cut off
      break;
    }
    KoProduction* p = new KoProduction;
    if (!p || !p->isOK()) {
      delete p;
      st = KoStatusFailed;
      break;
    }
    if (last) last->setNextProduction(p); else productions_ = p;
    last = p;
    const unsigned char* num = image + pos + n + 1;
    p->setNumber(static_cast<int16_t>(num[0] | (num[1] << 8)));
    Reader reader(text, keywords_);
    st = reader.readProduction(p);
    pos += n + 3;
  }
  Compiler compiler(productions_);
  for (KoProduction* p = productions_; p && !st; p = p->nextProduction())
    st = compiler.resolve(p->compiledProduction(), 0);
  if (keywords_) (void)keywords_->setExact(0);
  for (KoProduction* p = productions_; p && !st; p = p->nextProduction()) st = compiler.first(p, 0);
  for (KoProduction* p = productions_; p && !st; p = p->nextProduction()) st = compiler.buildProduction(p);
  if (!st) {
    DefaultChoices choices(productions_);
    st = choices.mark();
    if (!st) st = choices.predict();
  }
  for (KoProduction* p = productions_; p && !st; p = p->nextProduction())
    for (KoParseState* s = p->getStartState(); s && !st; s = s->nextStateInChain()) st = s->indexTransitions();
  if (!st) goal_ = findProduction(goalName_ ? goalName_ : "goal");
  if (!st && goal_) st = buildDispatch();
  if (st || !goal_) {
    clear();
    return KoStatusFailed;
  }
  ok_ = 1;
  return KoStatusOk;
}

KoProduction* KoGrammar::findProduction(const char* name) const {
  if (!name) return nullptr;
  for (KoProduction* p = productions_; p; p = p->nextProduction())
    if (p->getName() && !std::strcmp(p->getName(), name)) return p;
  return nullptr;
}

KoStatus KoGrammar::changeGoal(const char* name) {
  KoProduction* p = findProduction(name);
  if (!p) return KoStatusFailed;
  if (copyString(&goalName_, name)) return KoStatusFailed;
  goal_ = p;
  return KoStatusOk;
}
