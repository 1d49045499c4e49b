// The tokenizer for SQL-like text: KoScanner cuts a byte string into KoToken views (words,
// numbers, quoted literals, groups, comments, operators) without copying or allocating.
// Double-byte characters are single characters everywhere; bad input shows as token types.
//
// Threads: a scanner and its tokens belong to one thread at a time; the text it reads must
// not change underneath it.
#ifndef KO_KOSCANNE_H
#define KO_KOSCANNE_H

#include "ko/kostring.h"

class KoArray;

// Token types. An operator has its character code as type; a two-character operator the
// first character times 256 plus the second ("<>" is 0x3C3E).
enum KoTokenType : int32_t {
  ttNone = 0,          // a fresh token; an empty item of getDelimitedToken
  ttEnd = 1,           // end of text: length 0, text just past the last byte
  ttWord = 2,          // identifier or keyword
  ttQuoted = 3,        // quoted literal or bracketed group, delimiters included
  ttUnterminated = 4,  // a literal or group that runs into the end of the text
  ttNumber = 5,        // digits, possibly with a decimal point
  ttBareWord = 6,      // a word read with searchBareWord
  ttExtendedName = 7,  // a name read with searchExtendedName
  ttDelimited = 8,     // an item read by getDelimitedToken
  ttDecimal = 9,       // a number with a decimal point that reaches the end of the text
  ttOther = 10,        // one character outside the operator table
  ttComment = 11,      // a comment, when comments are on
  ttOuterJoin = 12,    // "(+)"
};

enum SearchType : uint32_t { searchDefault = 0, searchBareWord = 1, searchExtendedName = 2 };

// A view on one token of the scanned text; it owns nothing.
class KO_API KoToken : public KoSubString {
 public:
  KoToken() = default;
  KoToken(const KoToken& other) = default;
  KoToken& operator=(const KoToken& other) = default;
  ~KoToken() override;

  int32_t getType() const { return type_; }
  void setType(int32_t type) { type_ = type; }
  // Byte offset of the token's first byte in the scanned text.
  uint32_t getOffset() const { return offset_; }
  void setOffset(uint32_t offset) { offset_ = offset; }
  void set(const unsigned char* text, uint32_t length, int32_t type, uint32_t offset) {
    setSubString(text, length);
    type_ = type;
    offset_ = offset;
  }

 private:
  int32_t type_ = ttNone;
  uint32_t offset_ = 0;
};

class KO_API KoScanner : public KoObject {
 public:
  enum : uint32_t { groupBraces = 1, groupParentheses = 2 };  // grouping flags
  static constexpr uint16_t kNoBracket = 0xFFFF;

  KoScanner();
  KoScanner(const unsigned char* bytes, uint32_t length);
  explicit KoScanner(const char* text);  // NUL-terminated; null scans nothing
  explicit KoScanner(const KoSubString* text);
  explicit KoScanner(const KoSubString& text);
  // Scans the string's bytes and keeps it as the source for changeToken / insertToken.
  explicit KoScanner(KoString* source);
  ~KoScanner() override;
  KoScanner(const KoScanner&) = delete;
  KoScanner& operator=(const KoScanner&) = delete;

  // New text from the start: no source string, end flag cleared, decimal numbers on. The
  // configuration is otherwise kept.
  void setScanString(const unsigned char* bytes, uint32_t length);
  void setScanString(KoString* source);

  // Reads the next token and returns its type.
  int32_t getToken(KoToken& token, SearchType search = searchDefault);
  // Fills token with a range of the text (cut to the text), type ttNone; does not move.
  void getToken(KoToken& token, uint32_t offset, uint32_t length) const;
  // Reads the next token as getToken does, without moving (the scanner is left as it
  // was), and returns its type.
  int32_t peekToken(KoToken& token);
  // Reads token again next.
  void unGetToken(const KoToken& token);
  // An item up to the delimiter: quotes protect it, groups are read whole, trailing blanks
  // are cut. A delimiter first gives an empty ttNone token and is left to be read.
  void getDelimitedToken(KoToken& token, uint16_t delimiter);
  // Empties list, makes it own its elements and fills it with the items of the rest of the
  // text: KoSubString views into the text, or KoString copies.
  KoStatus parseList(KoArray* list, unsigned char delimiter);
  KoStatus parseListKoString(KoArray* list, unsigned char delimiter);

  // Does the token, with the tokens after it, spell the blank-separated words? On a match
  // the token grows to span the phrase and the scanner stays behind it; else the scanner
  // goes back to where it was.
  uint16_t isEqual(KoToken& token, const char* words);
  uint16_t isEqualCi(KoToken& token, const char* words);
  // isEqual against each string of a list of NUL-terminated strings closed by an empty one.
  uint16_t isInSet(KoToken& token, const char* list);
  uint16_t isInSetCi(KoToken& token, const char* list);
  // Reads on until the words are found (1, scanner behind them) or the end (0).
  uint16_t isTokenWithin(const char* words);
  uint16_t isTokenWithinCi(const char* words);

  // Edit the source string (only for a scanner over a KoString): replace a token's bytes,
  // or insert text in front of a token (the token moves on with its bytes). The scanner
  // follows the edit. Status 1 when the string cannot grow or there is no source, or the
  // token does not lie in the text.
  KoStatus changeToken(const KoToken* token, const KoSubString& text);
  KoStatus insertToken(KoToken* token, const KoSubString& text);

  // --- Configuration, set by the owner between tokens. ---
  // The three quote characters are the public member quoteChars (below); a slot of 0
  // quotes nothing.
  void setQuoteChars(uint16_t q1, uint16_t q2, uint16_t q3);
  uint16_t getQuoteChar(uint32_t slot) const { return slot < 3 ? quoteChars[slot] : 0; }
  void setGrouping(uint32_t flags) { grouping_ = flags; }
  uint32_t getGrouping() const { return grouping_; }
  // Characters that start a word (and are not skipped as blanks), that continue a word,
  // and, when not empty, that end a word (a word is then everything up to one of them).
  KoString& extraFirstChars() { return extraFirstChars_; }
  KoString& extraMiddleChars() { return extraMiddleChars_; }
  KoString& stopChars() { return stopChars_; }
  const KoString& extraFirstChars() const { return extraFirstChars_; }
  const KoString& extraMiddleChars() const { return extraMiddleChars_; }
  const KoString& stopChars() const { return stopChars_; }
  // A pair of characters read as a group like parentheses; kNoBracket for none.
  void setBrackets(uint16_t open, uint16_t close);
  uint16_t getBracketOpen() const { return bracketOpen_; }
  uint16_t getBracketClose() const { return bracketClose_; }
  void setComments(bool on) { setMode(kModeComments, on); }
  bool getComments() const { return (mode_ & kModeComments) != 0; }
  void setDecimalNumbers(bool on) { setMode(kModeDecimal, on); }
  bool getDecimalNumbers() const { return (mode_ & kModeDecimal) != 0; }

  // --- State. ---
  const unsigned char* getText() const { return text_; }
  uint32_t getLength() const { return length_; }
  KoString* getSource() const { return source_; }
  // Offset of the next byte to read.
  uint32_t getPosition() const { return position_; }
  // Moves to an offset (cut to the length) and clears the end flag.
  void setPosition(uint32_t position);
  // True once a read found no character left.
  bool atEnd() const { return (mode_ & kModeEnd) != 0; }
  // The whole read state (position, length of the last character read, flags), to go back
  // to exactly: a reader that looked ahead can take the token it saw without reading it
  // again, when the state it read from is the state now.
  struct ReadState {
    uint32_t position;
    uint32_t mode;
    uint16_t last;
    bool operator==(const ReadState& o) const { return position == o.position && mode == o.mode && last == o.last; }
  };
  ReadState getReadState() const { return {position_, mode_, lastLen_}; }
  void setReadState(const ReadState& state) {
    position_ = state.position <= length_ ? state.position : length_;
    mode_ = state.mode;
    lastLen_ = state.last;
  }

 private:
  enum : uint32_t { kModeComments = 1, kModeDecimal = 2, kModeEnd = 4 };
  // The reading steps, over a copy of the read state (defined with the scanner).
  struct Cursor;
  void setMode(uint32_t bit, bool on) { mode_ = on ? (mode_ | bit) : (mode_ & ~bit); }
  // A quote or bracket character is a letter, digit or "_".
  bool wordQuotes() const;
  // getToken's common path (ttNone when it does not apply) and its general one.
  int32_t quickToken(KoToken& token);
  int32_t generalToken(KoToken& token, SearchType search);
  uint16_t matchWords(KoToken& token, const char* words, bool ci);
  KoStatus fillList(KoArray* list, unsigned char delimiter, bool copies);
  // Takes the source's bytes again after an edit; a position at or behind `at` moves by delta.
  void followSource(int64_t delta, uint32_t at);

  const unsigned char* text_ = nullptr;
  uint32_t length_ = 0;

 public:
  // Set directly between tokens, as the owner sets the other configuration (in its place
  // among the members, which drivers built against the scanner's layout rely on).
  uint16_t quoteChars[3] = {0x27, 0x22, 0x60};

 private:
  uint32_t position_ = 0;
  uint32_t grouping_ = 0;
  KoString* source_ = nullptr;
  KoString extraFirstChars_;
  KoString extraMiddleChars_;
  KoString stopChars_;
  uint16_t bracketOpen_ = kNoBracket;
  uint16_t bracketClose_ = kNoBracket;
  uint32_t mode_ = kModeDecimal;
  uint16_t lastLen_ = 0;
};

#endif
