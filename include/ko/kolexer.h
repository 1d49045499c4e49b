// Between the scanner and the grammar machinery: KoLexer turns scanner tokens into the small
// token types a grammar names (keywords from a KoKeywordList, one type per punctuation
// character, quoted literals opened up), and can step back and save and restore its place
// for a backtracking parser. KoTokenNode lists hold the first-token sets of productions.
//
// Threads: a lexer, a keyword list and a token list belong to one thread at a time; none locks.
#ifndef KO_KOLEXER_H
#define KO_KOLEXER_H

#include "ko/koscanne.h"

// Lexer token types. Punctuation takes lxFirstPunctuation to lxLastPunctuation, one type per
// character of kLexPunctuation (lexPunctuationType, lexPunctuationChar). Any other type is a
// keyword's number from the keyword list.
enum KoLexType : int16_t {
  lxNone = 0,
  lxEnd = 1,
  lxIdentifier = 2,    // a word that is not a keyword
  lxQuoted = 3,        // a quoted literal handed out whole
  lxUnterminated = 4,  // a literal that runs into the end of the text
  lxNumber = 5,
  lxFirstPunctuation = 8,
  lxLastPunctuation = 39,
  lxLiteralQuote = 40,     // the opening or closing quote of a literal
  lxLiteralContents = 41,  // the whole inside of a literal (takeLiteralContents)
};

// The punctuation characters in the order of their types, from lxFirstPunctuation on.
// Stored grammars hold these numbers, so the order never changes.
constexpr char kLexPunctuation[] = "~`!@#$%^&*()-_+=|\\{[}]:;\"'<,>.?/";
static_assert(sizeof kLexPunctuation - 1 == lxLastPunctuation - lxFirstPunctuation + 1, "one type per character");

// The type of punctuation character c; lxNone for any other byte.
constexpr int16_t lexPunctuationType(unsigned char c) {
  for (int16_t i = 0; kLexPunctuation[i]; ++i)
    if (static_cast<unsigned char>(kLexPunctuation[i]) == c) return static_cast<int16_t>(lxFirstPunctuation + i);
  return lxNone;
}

// The character of a punctuation type; '\0' for any other type.
constexpr char lexPunctuationChar(int16_t type) {
  return type >= lxFirstPunctuation && type <= lxLastPunctuation ? kLexPunctuation[type - lxFirstPunctuation] : '\0';
}

// Keywords and their numbers, from a keyword image: entries of the keyword's bytes, a NUL
// and its number as two bytes little-endian (no alignment), closed by one 0 byte.
class KO_API KoKeywordList : public KoObject {
 public:
  // An empty list; finds nothing.
  KoKeywordList();
  // Copies an image, trusting it to be closed by its end byte.
  explicit KoKeywordList(const void* image);
  // Copies an image of size bytes; one that runs past them (no end byte, a keyword or a
  // number cut off) is refused and leaves the list empty and not OK.
  KoKeywordList(const void* image, uint32_t size);
  ~KoKeywordList() override;
  KoKeywordList(const KoKeywordList&) = delete;
  KoKeywordList& operator=(const KoKeywordList&) = delete;

  // False when the image was refused or could not be copied.
  bool isOK() const { return ok_; }
  // Status 0 and the number of the first keyword equal to the word; 1 when there is none.
  KoStatus lookup(const unsigned char* word, uint32_t length, int16_t* number) const;
  KoStatus lookup(const char* word, int16_t* number) const;
  // The other way: the text of the first keyword with the number, null when none has it.
  // The text is the list's own and lives as long as the list.
  const char* getKeywordText(int16_t number) const;
  // 1: keywords match byte for byte; 0: without regard to case.
  KoStatus setExact(uint32_t exact);
  uint32_t getExact() const { return exact_; }
  // The list's own copy of the image (null when empty) and its size.
  const unsigned char* getKeywords() const { return keywords_; }
  uint32_t getImageSize() const { return size_; }

 private:
  static constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
  static uint32_t key(const unsigned char* word, uint32_t length);
  void copyImage(const unsigned char* image, uint64_t size);
  KoStatus buildIndex();

  unsigned char* keywords_ = nullptr;
  uint32_t* index_ = nullptr;  // chains of the entries by key
  uint32_t mask_ = 0;          // buckets - 1
  uint64_t lengths_ = 0;       // bit n: a keyword of n bytes (bit 63: of 63 or more)
  uint32_t exact_ = 1;
  uint32_t size_ = 0;
  bool ok_ = true;
};

// One node of a list of token types with optional texts; a node owns the rest of its list.
class KO_API KoTokenNode : public KoObject {
 public:
  KoTokenNode();
  // The string is copied (null stays null).
  KoTokenNode(int16_t type, const char* string);
  // Type and string of other, then every node of other's list added with addToList.
  explicit KoTokenNode(const KoTokenNode* other);
  ~KoTokenNode() override;
  KoTokenNode(const KoTokenNode&) = delete;
  KoTokenNode& operator=(const KoTokenNode&) = delete;

  // False when a constructor could not copy a string or a node.
  bool isOK() const { return ok_; }
  // Links a new node right after this one unless this node or one after it already has the
  // type (strings are not compared). Status 1 when memory runs out; the list is unchanged.
  KoStatus addToList(int16_t type, const char* string);
  // addToList for every node of list, in order; on failure the nodes added are taken out
  // again, so the list is as it was.
  KoStatus addToList(const KoTokenNode* list);
  // As addToList, but identifiers (type 2) are told apart by text (ignoring case): a node is
  // added per distinct text, and a text-less identifier node, which stands for them all,
  // replaces them. For first-token sets, where the text decides which call is offered.
  KoStatus addDistinct(int16_t type, const char* string);
  KoStatus addDistinct(const KoTokenNode* list);
  // Status 1 at the end of the list, else 0 and the next node.
  KoStatus nextNode(KoTokenNode** next) const;
  KoTokenNode* getNext() const { return next_; }
  int16_t getType() const { return type_; }
  const char* getString() const { return string_; }

 private:
  int16_t type_ = 0;
  char* string_ = nullptr;
  KoTokenNode* next_ = nullptr;
  bool ok_ = true;
};

class KO_API KoLexer : public KoObject {
 public:
  KoLexer();
  // Reads the NUL-terminated text (which must outlive the lexer) with decimal numbers off.
  // keywords may be null: every word is then an identifier.
  KoLexer(const char* text, KoKeywordList* keywords);
  ~KoLexer() override;
  KoLexer(const KoLexer&) = delete;
  KoLexer& operator=(const KoLexer&) = delete;

  // Hands out the next token: its type and, when text is given, the lexer's own terminated
  // copy of its text (valid until the next call that changes it). Status 1 for a scanner
  // token with no lexer type (type lxNone, its text handed out) or when memory runs out.
  KoStatus nextToken(int16_t* type, const char** text = nullptr);
  // Undoes the last nextToken, so that the next one hands out the same token again. Inside
  // a two- or three-character operator it steps back one character at a time; it goes no
  // further back than the start of the current scanner token. Status 1 only when memory
  // runs out re-entering a literal.
  KoStatus stepBack();
  // Saves the place: token gets a new copy of the current token (null when nothing has been
  // read), subPosition the place within it (negative values mark the states around
  // literals), literalScanner a new scanner over the literal being read (null outside
  // one), and literalToken the whole literal. The caller owns the new objects. Status 1
  // when memory runs out (nothing is then handed over).
  KoStatus savePosition(KoToken** token, int16_t* subPosition, KoScanner** literalScanner,
                        KoToken* literalToken) const;
  // Goes back to a saved place, which may be restored any number of times; the token
  // type and text are again those handed out last before the save. Status 1 when memory
  // runs out or the saved place does not belong to this text.
  KoStatus restorePosition(const KoToken* token, int16_t subPosition, const KoScanner* literalScanner,
                           const KoToken* literalToken);
  // A compact name of the place, for a parser that remembers what it found where: two
  // places with the same nonzero key are the same place (the same token handed out last,
  // read the same way), so that restorePlace can go back to it without a saved token. 0
  // where no key is given: nothing read yet, a token stepped back, or inside a literal
  // (the quotes around it have keys).
  uint64_t placeKey() const;
  // Goes back to the place of a key from placeKey (as restorePosition does). Status 1 for
  // key 0 or a key that does not belong to this text.
  KoStatus restorePlace(uint64_t key);
  // The type and text of the token that nextToken would hand out next, without moving;
  // the text is the lexer's own copy (valid until the next peek), or null when it is
  // longer than 63 bytes. Status 1 where the lexer cannot tell without moving: inside or
  // at the opening of a literal, after a step back, or when the next token has no type.
  KoStatus peekToken(int16_t* type, const char** text);
  // Sets the three quote characters of the scanner being read.
  void setQuoteChars(uint16_t q1, uint16_t q2, uint16_t q3);
  // Keeps copies of the sets (each may be null) and appends them to the main scanner's:
  // valid first characters to its extra first characters, valid middle characters to its
  // extra middle characters, valid characters to both. Literals are read with them too.
  KoStatus setCharSets(const char* validFirst, const char* validMiddle, const char* valid);
  // The scanner being read: the main one, or the one over the inside of a literal.
  KoScanner* currentScanner();
  bool inLiteral() const;
  // The whole inside of the current literal as one token (type lxLiteralContents); the
  // next token is the closing quote. Status 1 outside a literal or when memory runs out.
  KoStatus takeLiteralContents(const char** text);

  // The type and text handed out last (also after restorePosition).
  int16_t getTokenType() const { return lastType_; }
  const char* getTokenText() const;
  KoKeywordList* getKeywordList() const { return keywords_; }

 private:
  enum Phase : uint8_t {
    kOut,            // reading the main text
    kClosed,         // the closing quote of a literal was handed out last
    kOpened,         // the opening quote was handed out; nothing read inside yet
    kReading,        // tokens inside a literal
    kInsideGiven,    // a literal with no tokens: its inside was handed out whole
    kContentsTaken,  // takeLiteralContents took the inside
  };
  bool literalPhase() const { return phase_ >= kOpened; }
  KoScanner& current() { return literalPhase() ? literal_ : main_; }
  KoStatus configureLiteral(KoScanner& s, const KoToken& literal) const;
  KoStatus reenterLiteral();
  // Maps a scanner token (the character at sub for operators of several characters).
  // False when it has no lexer type (the type is then lxNone).
  bool mapToken(const KoToken& token, int16_t sub, int16_t* type) const;
  KoStatus handOut(int16_t type, const unsigned char* text, uint32_t length);
  KoStatus handOutMapped();
  bool handOutPlain();
  // Type and text of the last token handed out in the current state, without moving.
  KoStatus handOutAgain();
  KoStatus setText(const unsigned char* text, uint32_t length);

  KoScanner main_;
  KoScanner literal_;
  KoToken token_;
  KoToken literalToken_;
  int16_t sub_ = 0;
  Phase phase_ = kOut;
  bool pending_ = false;  // token_ was stepped back and is read again next
  bool steppedBack_ = false;  // stepBack was the last move: the place has no key
  int16_t lastType_ = lxNone;
  KoKeywordList* keywords_ = nullptr;
  char* validFirst_ = nullptr;
  char* validMiddle_ = nullptr;
  char* valid_ = nullptr;
  // The terminated copy of the text handed out last; a text that fits text_ is copied only
  // when asked for (copyDue_, from unCopied_).
  char* text_;
  uint32_t textRoom_;
  // The main scanner's token that peekToken read, with the read states before and after
  // it: nextToken takes it from here when it reads from the same state.
  KoToken peeked_;
  KoScanner::ReadState peekedFrom_{};
  KoScanner::ReadState peekedTo_{};
  bool peekedValid_ = false;
  bool quick_;  // the common paths are on (koTestQuickTokens when the lexer was made)
  mutable bool copyDue_ = false;
  uint32_t unCopiedLength_ = 0;
  const unsigned char* unCopied_ = nullptr;
  char inlineText_[64];
  char peekText_[64];
};

#endif
