// Grammar compiler: KoGrammar reads production texts written in a small BNF notation (with
// the same KoLexer that later reads the input) and compiles each production into a network
// of KoParseState objects joined by KoStateTransition objects, which the parser walks.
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
  KoStateTransition* prev_ = nullptr;
  KoStateTransition* next_ = nullptr;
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

  // Builds an image from elements (texts with their numbers, then the end byte) into a new
  // buffer for ramFree, and its size. Null when the texts are null, too long together
  // (65536 bytes or more) or memory runs out.
  static unsigned char* buildImage(const resourceElement* elements, uint16_t count, uint32_t* size);

 private:
  void clear();
  KoStatus compileChecked(const unsigned char* image, uint64_t size);

  uint32_t ok_ = 0;
  KoProduction* productions_ = nullptr;
  KoProduction* goal_ = nullptr;
  char* goalName_ = nullptr;
  KoKeywordList* keywords_ = nullptr;
};

#endif
