// The grammar compiler and the parser that walks what it compiles.
// - Compiling: KoGrammar reads production texts written in a small BNF notation (with the
//   same KoLexer that later reads the input) and compiles each production (KoProduction,
//   built from KoBNFElement pieces) into a network of KoParseState objects joined by
//   KoStateTransition objects.
// - Parsing: KoParser walks that network over a text, top-down with backtracking
//   (KoParseStackNode frames, KoBacktrackPosition choices), and hands back a tree of
//   KoReduction nodes.
//
// Threads: a grammar, a parser and the trees they build belong to one thread at a time;
// none locks. Failures go to the calling thread's error list.
#ifndef KO_KOPARSE_H
#define KO_KOPARSE_H

#include "ko/kolexer.h"

enum BracketType : int32_t { btNone = 0, btOptional = 1, btGroup = 2 };
enum ClosureType : int32_t { ctNone = 0, ctZeroOrMore = 1, ctOneOrMore = 2 };
enum ActionType : int32_t { atCall = 0, atReturn = 1, atMatch = 2, atGoTo = 3, atAccept = 4 };

// One entry of an image given as an array: a production (or keyword) text and its number.
struct resourceElement {
  const char* text;
  uint16_t number;
};

class KoParseState;
class KoProduction;

class KO_API KoStateTransition : public KoObject {
 public:
  KoStateTransition() = default;
  ~KoStateTransition() override;  // destroys the transitions after it
  KoStateTransition(const KoStateTransition&) = delete;
  KoStateTransition& operator=(const KoStateTransition&) = delete;

  // Status 0 when this transition accepts a token of the type and text (text may be null).
  KoStatus match(int16_t type, const char* text) const;
  // Appends t at the end of the list that starts here; t and every transition of the list
  // that accepts the other's token are marked ambiguous.
  void addToListEnd(KoStateTransition* t);

  int16_t getTokenType() const { return tokenType_; }
  const char* getTokenString() const { return tokenString_; }
  KoParseState* getNextParseState() const { return nextState_; }
  ActionType getAction() const { return action_; }
  KoParseState* getPushState() const { return pushState_; }
  int16_t getProductionNumber() const { return productionNumber_; }
  uint32_t isAmbiguous() const { return ambiguous_; }
  // 1 when the state's default transition, tried after this one, might go on with a token
  // this one accepts, so that taking this one leaves a choice open. New transitions say 1;
  // compilation clears it where the grammar shows the default cannot take such a token.
  uint32_t mayNeedDefault() const { return mayNeedDefault_; }
  // What compilation found out of a transition that can leave a choice open: the tokens
  // that can come right after its own while its production has not returned
  // (getAfterTokens, a list owned by the transition), and whether the production can
  // return right after its token (afterMayReturn). When neither lets the token after the
  // current one through, taking the transition cannot let the production return, and the
  // parser need not try it. afterKnown is 0 where nothing was found out.
  uint32_t afterKnown() const { return afterKnown_; }
  const KoTokenNode* getAfterTokens() const { return after_; }
  uint32_t afterMayReturn() const { return afterReturns_; }
  // Takes the list over (destroying the previous one); makes afterKnown 1.
  void setAfter(KoTokenNode* tokens, uint32_t mayReturn);
  // Whether the token of that type and text (null: not known) may follow: afterKnown is 0,
  // the production may return, or the list lets it through.
  bool mayGoOnWith(int16_t type, const char* text) const;
  KoStatus getNextTransition(KoStateTransition** next) const;
  KoStatus getPrevTransition(KoStateTransition** prev) const;
  KoStateTransition* nextTransition() const { return next_; }

  void setTokenType(int16_t type) { tokenType_ = type; }
  // Copies the text (null clears it); status 1 when memory runs out, text unchanged.
  KoStatus setTokenString(const char* text);
  void setNextParseState(KoParseState* state) { nextState_ = state; }
  void setAction(ActionType action) { action_ = action; }
  void setPushState(KoParseState* state) { pushState_ = state; }
  void setProductionNumber(int16_t number) { productionNumber_ = number; }
  void setAmbiguous(uint32_t on) { ambiguous_ = on ? 1 : 0; }
  void setMayNeedDefault(uint32_t on) { mayNeedDefault_ = on ? 1 : 0; }
  void setNextTransition(KoStateTransition* next) { next_ = next; }
  void setPrevTransition(KoStateTransition* prev) { prev_ = prev; }

 private:
  int16_t tokenType_ = 0;
  char* tokenString_ = nullptr;
  KoParseState* nextState_ = nullptr;
  ActionType action_ = atGoTo;
  KoParseState* pushState_ = nullptr;
  int16_t productionNumber_ = 0;
  uint32_t ambiguous_ = 0;
  uint32_t mayNeedDefault_ = 1;
  KoStateTransition* prev_ = nullptr;
  KoStateTransition* next_ = nullptr;
  KoTokenNode* after_ = nullptr;
  uint32_t afterKnown_ = 0;
  uint32_t afterReturns_ = 0;
};

class KO_API KoParseState : public KoObject {
 public:
  KoParseState() = default;
  ~KoParseState() override;  // destroys its transitions, its default and the states after it
  KoParseState(const KoParseState&) = delete;
  KoParseState& operator=(const KoParseState&) = delete;

  // The skip-th transition that accepts the token (0: the first), or after all of them the
  // default transition; with no transitions the default whatever skip is. Status 1 when
  // there is none.
  KoStatus nextState(int16_t type, const char* text, KoStateTransition** out, uint16_t skip) const;
  // Appends t to the transition list (ambiguity marks as addToListEnd).
  void addTransition(KoStateTransition* t);
  // Keeps an index of the transitions by token type, which nextState searches instead of
  // walking the list; compilation makes it for every state, addTransition drops it. Code
  // that changes a compiled list by hand (setNextTransition, setTokenType) makes it again.
  // Status 1 when memory runs out (the list is then walked).
  KoStatus indexTransitions();
  // The transition that a token of dispatch class cls (KoGrammar::dispatchClass) takes
  // with no option skipped, as compilation found it from the list: the first transition
  // that accepts the token, else the default. Null where the list has to decide (by the
  // token's text, or no row: a state changed by hand after compilation, which drops it).
  KoStateTransition* dispatch(uint32_t cls) const { return row_ ? row_[cls] : nullptr; }
  // The row is the grammar's (KoGrammar::compile makes the rows).
  void setDispatchRow(KoStateTransition* const* row) { row_ = row; }

  KoStateTransition* getTransitions() const { return transitions_; }
  KoStateTransition* getDefaultTransition() const { return default_; }
  // Replaces (and destroys) the default transition.
  void setDefaultTransition(KoStateTransition* t);
  KoStatus getNextState(KoParseState** next) const;
  KoStatus getPrevState(KoParseState** prev) const;
  KoParseState* nextStateInChain() const { return next_; }
  void setNextState(KoParseState* next) { next_ = next; }
  void setPrevState(KoParseState* prev) { prev_ = prev; }

 private:
  KoStateTransition* transitions_ = nullptr;
  KoParseState* next_ = nullptr;
  KoParseState* prev_ = nullptr;
  KoStateTransition* default_ = nullptr;
  struct IndexEntry {
    int16_t type;
    uint16_t order;  // place in the list
    KoStateTransition* transition;
  };
  IndexEntry* index_ = nullptr;  // by type, then place in the list; null: walk the list
  uint32_t indexCount_ = 0;
  bool indexWild_ = false;  // a literal-contents transition (any type) is in the list
  uint64_t indexTypes_[2] = {0, 0};  // bit (type mod 128): some transition may have the type
  KoStateTransition* const* row_ = nullptr;  // by dispatch class; null: none
};

class KO_API KoBNFElement : public KoObject {
 public:
  KoBNFElement() = default;
  ~KoBNFElement() override;  // destroys its contents and the elements after it
  KoBNFElement(const KoBNFElement&) = delete;
  KoBNFElement& operator=(const KoBNFElement&) = delete;

  BracketType getBracket() const { return bracket_; }
  ClosureType getClosure() const { return closure_; }
  int16_t getTokenType() const { return tokenType_; }
  uint32_t isExactWord() const { return exact_; }
  // Copies the text, cut to size - 1 bytes and terminated, into buffer; status 1 without
  // a text or a buffer.
  KoStatus getTokenString(char* buffer, uint32_t size) const;
  const char* getTokenStringPtr() const { return tokenString_; }
  KoStatus getPrevAlternation(KoBNFElement** e) const;
  KoStatus getNextAlternation(KoBNFElement** e) const;
  KoStatus getPrevSequential(KoBNFElement** e) const;
  KoStatus getNextSequential(KoBNFElement** e) const;
  KoStatus getContains(KoBNFElement** e) const;
  KoStatus getContainedBy(KoBNFElement** e) const;
  KoStatus getNonTerminal(KoProduction** p) const;
  KoBNFElement* nextAlternation() const { return nextAlt_; }
  KoBNFElement* nextSequential() const { return nextSeq_; }
  KoBNFElement* contains() const { return contains_; }
  KoProduction* nonTerminal() const { return nonTerminal_; }

  void setBracket(BracketType b) { bracket_ = b; }
  void setClosure(ClosureType c) { closure_ = c; }
  void setTokenType(int16_t type) { tokenType_ = type; }
  void setExactWord(uint32_t on) { exact_ = on ? 1 : 0; }
  KoStatus setTokenString(const char* text);
  // The links below are owning where the element owns them (next alternation, next
  // sequential, contents): setting one hands the element over.
  void setPrevAlternation(KoBNFElement* e) { prevAlt_ = e; }
  void setNextAlternation(KoBNFElement* e) { nextAlt_ = e; }
  void setPrevSequential(KoBNFElement* e) { prevSeq_ = e; }
  void setNextSequential(KoBNFElement* e) { nextSeq_ = e; }
  void setContains(KoBNFElement* e) { contains_ = e; }
  void setContainedBy(KoBNFElement* e) { containedBy_ = e; }
  void setNonTerminal(KoProduction* p) { nonTerminal_ = p; }

 private:
  BracketType bracket_ = btNone;
  ClosureType closure_ = ctNone;
  int16_t tokenType_ = 0;
  uint32_t exact_ = 0;
  char* tokenString_ = nullptr;
  KoBNFElement* prevAlt_ = nullptr;
  KoBNFElement* nextAlt_ = nullptr;
  KoBNFElement* prevSeq_ = nullptr;
  KoBNFElement* nextSeq_ = nullptr;
  KoBNFElement* contains_ = nullptr;
  KoBNFElement* containedBy_ = nullptr;
  KoProduction* nonTerminal_ = nullptr;
};

class KO_API KoProduction : public KoObject {
 public:
  // A production with its start state; isOK is false when that could not be made.
  KoProduction();
  ~KoProduction() override;  // destroys elements, first list and states (not the next one)
  KoProduction(const KoProduction&) = delete;
  KoProduction& operator=(const KoProduction&) = delete;

  bool isOK() const { return start_ != nullptr; }
  const char* getName() const { return name_; }
  int16_t getNumber() const { return number_; }
  KoStatus getCompiledProduction(KoBNFElement** e) const;
  KoStatus getFirstList(KoTokenNode** list) const;
  KoStatus getNextProduction(KoProduction** p) const;
  KoBNFElement* compiledProduction() const { return compiled_; }
  KoTokenNode* firstList() const { return first_; }
  KoProduction* nextProduction() const { return next_; }
  KoParseState* getStartState() const { return start_; }

  KoStatus setName(const char* name);
  void setNumber(int16_t number) { number_ = number; }
  void setCompiledProduction(KoBNFElement* e);  // takes it over, destroying the previous
  void setFirstList(KoTokenNode* list);         // takes it over, destroying the previous
  void setNextProduction(KoProduction* p) { next_ = p; }
  // Appends p at the end of the list that starts here.
  void addToEnd(KoProduction* p);
  // A new state appended to the start state's chain (null when memory runs out).
  KoParseState* newState();

 private:
  char* name_ = nullptr;
  int16_t number_ = 0;
  KoBNFElement* compiled_ = nullptr;
  KoTokenNode* first_ = nullptr;
  KoProduction* next_ = nullptr;
  KoParseState* start_ = nullptr;
  KoParseState* last_ = nullptr;
};

// Rules beyond the notation itself, checked by compilation (a grammar breaking one fails):
// - no left recursion: a production may not reach itself again before consuming a token;
// - every production consumes at least one token (none may match the empty input), and so
//   does every pass through a "{ }*" or "{ }+" loop.
// Alternatives are tried in order and a production keeps the first alternative that lets
// it return (as in an ordered-choice grammar): put longer alternatives before their
// prefixes, e.g. "A B | A" rather than "A | A B".
class KO_API KoGrammar : public KoObject {
 public:
  KoGrammar() = default;
  // Compile at once (see compile); isOK tells the outcome.
  KoGrammar(const void* image, KoKeywordList* keywords);
  KoGrammar(const void* image, uint32_t size, KoKeywordList* keywords);
  KoGrammar(const resourceElement* elements, uint16_t count, KoKeywordList* keywords);
  ~KoGrammar() override;
  KoGrammar(const KoGrammar&) = delete;
  KoGrammar& operator=(const KoGrammar&) = delete;

  bool isOK() const { return ok_ != 0; }
  // Compiles an image of production texts, each NUL-terminated and followed by its number
  // (two bytes little-endian), closed by an empty text. The first form trusts the image to
  // be closed; the second refuses an image that runs past size bytes. Status 1 (and not
  // OK, no productions kept) for an empty or malformed image, a text that breaks the
  // notation or the rules above, an unknown symbol, no goal, or memory exhaustion.
  KoStatus compile(const void* image);
  KoStatus compile(const void* image, uint32_t size);
  // Makes the production of that name the goal (kept for later compilations too).
  KoStatus changeGoal(const char* name);

  KoProduction* getProductions() const { return productions_; }
  KoProduction* getGoal() const { return goal_; }
  // The production of that name, or null.
  KoProduction* findProduction(const char* name) const;
  KoKeywordList* getKeywordList() const { return keywords_; }
  void setKeywordList(KoKeywordList* keywords) { keywords_ = keywords; }

  // Compilation sorts the token types that the transitions name into dense classes, and
  // gives each state a row of the transition every class takes (KoParseState::dispatch),
  // so that a parser finds a decided transition without searching the list. Types named
  // by no transition share class 0; kNoDispatch marks a type whose transition the list
  // alone decides (a literal quote, a type past the classed ones, or one of more types
  // than a row holds).
  static constexpr uint32_t kNoDispatch = 0xFF;
  static constexpr uint32_t kClassedTypes = 1024;
  uint32_t dispatchClass(int16_t type) const {
    return tokenClass_ && static_cast<uint16_t>(type) < kClassedTypes ? tokenClass_[static_cast<uint16_t>(type)]
                                                                        : kNoDispatch;
  }

  // Builds an image from elements (texts with their numbers, then the end byte) into a new
  // buffer for ramFree, and its size. Null when the texts are null, too long together
  // (65536 bytes or more) or memory runs out.
  static unsigned char* buildImage(const resourceElement* elements, uint16_t count, uint32_t* size);

 private:
  void clear();
  KoStatus compileChecked(const unsigned char* image, uint64_t size);
  // The classes and the rows.
  KoStatus buildDispatch();

  uint32_t ok_ = 0;
  KoProduction* productions_ = nullptr;
  KoProduction* goal_ = nullptr;
  char* goalName_ = nullptr;
  KoKeywordList* keywords_ = nullptr;
  uint8_t* tokenClass_ = nullptr;         // kClassedTypes entries
  KoStateTransition** rows_ = nullptr;    // the states' rows, one block
};

// One node of a parse tree: a terminal (a token, its lexer type and text) or a recognised
// production (its number, 1000 and above by convention) with its children in input order.
class KO_API KoReduction : public KoObject {
 public:
  KoReduction() = default;
  // Terminal when number is not 0 and below 1000. isOK is false when the string could not
  // be copied.
  KoReduction(int16_t number, const char* string);
  // The same in one allocation, the string's copy behind the node (as the parser makes the
  // reductions of tokens). Null when memory runs out.
  static KoReduction* newWithString(int16_t number, const char* string);
  ~KoReduction() override;  // frees the string, destroys the children, leaves its siblings
  KoReduction(const KoReduction&) = delete;
  KoReduction& operator=(const KoReduction&) = delete;

  bool isOK() const { return ok_; }
  const char* string() const { return string_; }
  uint32_t terminal() const { return terminal_; }
  int16_t reductNumber() const { return number_; }
  KoStatus setString(const char* text);
  void setTerminal(uint32_t on) { terminal_ = on ? 1 : 0; }
  // Terminal when the number is below 1000.
  void setReductNumber(int16_t number);
  KoStatus getChild(KoReduction** out) const { return give(child_, out); }
  KoStatus getNextSibling(KoReduction** out) const { return give(next_, out); }
  KoStatus getPrevSibling(KoReduction** out) const { return give(prev_, out); }
  KoStatus getParent(KoReduction** out) const { return give(parent_, out); }
  KoReduction* child() const { return child_; }
  KoReduction* nextSibling() const { return next_; }
  KoReduction* prevSibling() const { return prev_; }
  KoReduction* parent() const { return parent_; }
  // The root above this node.
  KoReduction* getGoal();
  KoStatus setChild(KoReduction* r);
  KoStatus setNextSibling(KoReduction* r);
  KoStatus setPrevSibling(KoReduction* r);
  KoStatus setParent(KoReduction* r);
  KoStatus getNextReduction() const { return KoStatusOk; }
  // Appends r (and its siblings) after the last child. The node keeps its last child, so
  // an append costs the nodes appended, not the children already there.
  void appendChild(KoReduction* r);
  // Hands over the children (and leaves none).
  KoReduction* takeChildren();

 private:
  static KoStatus give(KoReduction* link, KoReduction** out) {
    if (out) *out = link;
    return KoStatusOk;
  }
  // The last child: the kept one, or found by walking where links were set by hand.
  KoReduction* lastChildOrWalk() const;
  uint32_t terminal_ = 0;
  int16_t number_ = 0;
  bool ok_ = true;
  bool stringInline_ = false;  // the string lives in the node's own allocation
  char* string_ = nullptr;
  KoReduction* parent_ = nullptr;
  KoReduction* child_ = nullptr;
  KoReduction* next_ = nullptr;
  KoReduction* prev_ = nullptr;
  KoReduction* lastChild_ = nullptr;  // null: not known (walk from the first child)
};

// A frame of the parse stack: where to go on when the production of this frame returns,
// and the caller's list of reductions meanwhile.
class KO_API KoParseStackNode : public KoObject {
 public:
  KoParseStackNode(KoParseState* state, int16_t number, KoReduction* reduction, KoParseStackNode* next)
      : state_(state), number_(number), reduction_(reduction), next_(next) {}
  ~KoParseStackNode() override;  // destroys its reduction and the nodes below
  KoParseStackNode(const KoParseStackNode&) = delete;
  KoParseStackNode& operator=(const KoParseStackNode&) = delete;

  KoParseState* getState() const { return state_; }
  int16_t getNumber() const { return number_; }
  KoReduction* getReduction() const { return reduction_; }
  KoParseStackNode* getNext() const { return next_; }
  // Hands over the reduction or the node below, which the node then no longer owns.
  KoReduction* releaseReduction();
  KoParseStackNode* releaseNext();
  // Makes a node that owns nothing any more (both released) a new frame, so that a parse
  // can reuse its nodes instead of asking the allocator for every call.
  void reset(KoParseState* state, int16_t number, KoReduction* reduction, KoParseStackNode* next) {
    state_ = state;
    number_ = number;
    reduction_ = reduction;
    next_ = next;
  }

 private:
  KoParseState* state_;
  int16_t number_;
  KoReduction* reduction_;
  KoParseStackNode* next_;
};

// An open choice of the parser: what to restore to try the next matching transition.
class KO_API KoBacktrackPosition : public KoObject {
 public:
  KoBacktrackPosition() = default;
  ~KoBacktrackPosition() override;  // destroys what it owns and the enclosing choices
  KoBacktrackPosition(const KoBacktrackPosition&) = delete;
  KoBacktrackPosition& operator=(const KoBacktrackPosition&) = delete;

  KoToken* token = nullptr;  // owned
  int16_t subPosition = 0;
  KoScanner* literalScanner = nullptr;  // owned
  KoToken literalToken;
  KoParseStackNode* stack = nullptr;
  KoParseState* state = nullptr;
  KoReduction* reduction = nullptr;
  int16_t tokenType = 0;
  char* tokenString = nullptr;  // owned; the parser leaves it null (the lexer keeps the text)
  uint16_t skipCount = 0;
  KoBacktrackPosition* previous = nullptr;  // owned
  // Beyond the saved token: the lexer's place key (KoLexer::placeKey; when nonzero the
  // place is restored from it and token stays null), the frames above the goal's when the
  // choice was made, and the tokens read by then.
  uint64_t place = 0;
  uint32_t depth = 0;
  uint32_t tokenCount = 0;
};

// Parses texts with a grammar and keyword list of its own: top-down over the grammar's
// states, trying ambiguous transitions in turn. A production keeps the first alternative
// with which it returns. Derive to shape the tree (ReductProc) or report failures
// (FailProc).
//
// The work of a parse is bounded by its input. While choices are open the parser remembers
// what it found where (a production called at a place returned at another, or failed; a
// choice at a place was decided by its nth option, or by none), and takes the answer
// instead of finding it again: this changes no result, and it keeps backtracking and
// nesting from reading the same stretch over and over. Two limits bound the rest. A parse
// whose stack would hold more frames than the nesting limit fails with kMsgNestedTooDeeply
// (2723, "Statement is nested too deeply."); one that takes more steps (transitions taken
// and options tried) than the step limit, a base of kStepBase plus the step limit per token
// read, fails with kMsgTooComplex (2724, "Statement is too complex to parse."). Either
// failure adds its record to the calling thread's error list and then reports through
// FailProc as any failure does.
class KO_API KoParser : public KoObject {
 public:
  KoParser() = default;
  KoParser(const void* grammarImage, const void* keywordImage);
  KoParser(const resourceElement* grammar, uint16_t grammarCount, const resourceElement* keywords,
           uint16_t keywordCount);
  ~KoParser() override;
  KoParser(const KoParser&) = delete;
  KoParser& operator=(const KoParser&) = delete;

  // Replace grammar and keywords; status 1 (and not OK) when either cannot be built.
  KoStatus init(const void* grammarImage, const void* keywordImage);
  // The same with images checked against their sizes.
  KoStatus init(const void* grammarImage, uint32_t grammarSize, const void* keywordImage, uint32_t keywordSize);
  KoStatus init(const resourceElement* grammar, uint16_t grammarCount, const resourceElement* keywords,
                uint16_t keywordCount);
  bool isOK() const { return ok_ != 0; }
  KoStatus changeGoal(const char* name);
  KoGrammar* getGrammar() const { return grammar_; }

  // The defaults bound a statement nested some thousand levels deep (a level of
  // parentheses in an expression takes about four frames of the example SQL grammar) and
  // leave room for hundreds of times the work a statement's tokens take when read
  // straight through.
  static constexpr uint32_t kDefaultNestingLimit = 5000;
  static constexpr uint32_t kDefaultStepsPerToken = 1000;
  static constexpr uint32_t kStepBase = 100000;
  // Frames the parse stack may hold (the goal's included) and steps allowed per token
  // read; 0 keeps a limit as it is.
  void setLimits(uint32_t nestingLimit, uint32_t stepsPerToken);
  uint32_t getNestingLimit() const { return nestingLimit_; }
  uint32_t getStepsPerToken() const { return stepsPerToken_; }

  void setLiteralQuoteChars(uint16_t q1, uint16_t q2, uint16_t q3);
  KoStatus setValidFirstChars(const char* chars);
  KoStatus setValidMiddleChars(const char* chars);
  KoStatus setValidChars(const char* chars);

  // Status 0 and the root of the tree, which the caller then owns; 1 and null on failure.
  KoStatus parse(const char* text, KoReduction** root);

  // A production recognised: returns its node (taking over the children), or null to drop
  // it. An override that fails for want of memory calls failReduction.
  virtual KoReduction* ReductProc(int16_t number, KoReduction* firstChild);
  // The parse failed in a frame of this production; nonzero stops the report.
  virtual uint32_t FailProc(int16_t tokenType, const char* tokenText, int16_t number, const char* name,
                            KoStateTransition* first);

 protected:
  // Makes the running parse fail (from ReductProc).
  void failReduction() { reductFailed_ = true; }

 private:
  class Run;
  void release();

  uint32_t ok_ = 0;
  KoGrammar* grammar_ = nullptr;
  KoKeywordList* keywords_ = nullptr;
  uint32_t quoteSet_ = 0;
  uint16_t quotes_[3] = {0, 0, 0};
  char* validFirst_ = nullptr;
  char* validMiddle_ = nullptr;
  char* valid_ = nullptr;
  bool reductFailed_ = false;
  uint32_t nestingLimit_ = kDefaultNestingLimit;
  uint32_t stepsPerToken_ = kDefaultStepsPerToken;
};

#endif
