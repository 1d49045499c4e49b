// Reads attribute strings such as connection strings ("DSN=x;UID=y;PWD={a;b}") into an
// ordered, case-blind list of key=value pairs, answers lookups and tracks which attributes
// were asked for, and writes the list back after edits. Parse errors never quote a value:
// the records carry offsets and keys only, since values include passwords.
//
// Threads: a KoValueParser belongs to one thread at a time.
#ifndef KO_KOVALUEP_H
#define KO_KOVALUEP_H

#include "ko/kodictio.h"
#include "ko/koscanne.h"

class KoError;

class KO_API KoValueParser : public KoObject {
 public:
  // text must outlive the parser: parsed keys and values are views into it. name (not
  // owned; may be null) names what is parsed in error messages.
  KoValueParser(const KoSubString* text, unsigned char separator, const char* name = nullptr);
  ~KoValueParser() override;
  KoValueParser(const KoValueParser&) = delete;
  KoValueParser& operator=(const KoValueParser&) = delete;

  // Parses the whole text (dropping what an earlier initialize read). Fails after a parse
  // error (kMsgParseError, 2704, or kMsgParseErrorNamed, 2705, with the name) or when
  // memory runs out; the attributes read before the failure stay. A value whose quote or
  // brace never closes is an error: it would swallow the attributes behind it.
  KoStatus initialize();

  // The value (quotes or braces included), or null when absent; marks the attribute used.
  KoSubString* getAttributeValue(const KoSubString* key);
  KoSubString* getAttributeValue(const char* key);
  // For a keyword with two spellings: value gets the key's value, else the alias's, else
  // null. Both present is an error (kMsgParseError or kMsgParseErrorNamed, with
  // kMsgTwoKeywords, 2707, appended).
  KoStatus getAttributeValue(const char* key, const char* alias, KoSubString*& value);
  // Whether the attribute exists; does not mark it.
  uint16_t isAttributeValue(const KoSubString* key) const;
  uint16_t isAttributeValue(const char* key) const;

  // Attributes not marked used, among those present at the last initialize or resetUnused.
  uint16_t getUnusedCount() const;
  // Key of the next unmarked attribute after the cursor, or null at the end.
  KoSubString* getUnusedAttribute();
  // Clears the marks for the attributes present now; the cursor goes back to the start.
  KoStatus resetUnused();

  uint32_t getAttributeCount() const { return attributes_.getCount(); }
  // Key at index, or null past the end.
  KoSubString* getAttributeKey(uint16_t index) const;

  // Writes key=value pairs in order, separated by the separator. On failure out is empty.
  KoStatus buildString(KoString* out) const;
  // Removes the attribute (key and value) when present.
  void removeAttribute(const char* key);
  // Replaces the value of key (or of alias, when only the alias is present), or appends
  // key=value. The value is put in apostrophes when it would not read back as it is (it
  // holds a quote character or the separator, starts or ends with a blank, or starts an
  // unclosed brace group); the stored value is the quoted one. A key that would not read
  // back as the same key (it must be words, and not "ODBC") is refused with a parse
  // error at its offset.
  KoStatus addAttribute(const char* key, const char* value, const char* alias = nullptr);
  KoStatus addAttribute(const char* key, const KoSubString& value, const char* alias = nullptr);

  unsigned char getSeparator() const { return separator_; }

 private:
  void clear();
  bool isSeparator(const KoToken& token) const;
  KoStatus readAttribute();
  // Reads a value from offset start: blanks skipped, an opening brace group read whole
  // ("}}" inside stands for "}"), quotes protect separators and stay in the value,
  // trailing blanks cut. The scanner stops at the separator or the end of the text.
  // False when a quote or the brace group does not close.
  bool readValue(uint32_t start, KoSubString& value);
  // Reports kMsgParseError, 2704 (or kMsgParseErrorNamed, 2705, with the name) at offset;
  // the record, or the dummy error when the report was dropped.
  KoError& reportParseError(uint32_t offset);
  // Index of the attribute, or the count.
  uint32_t find(const KoSubString* key) const;
  uint32_t find(const char* key) const;
  // Appends an attribute (taking over key and value) and enters it in the index; status 1
  // when memory runs out, nothing then taken over.
  KoStatus append(KoSubString* key, KoObject* value);
  // Enters attribute i in the index; rebuilds the whole index (after a removal).
  void indexAt(uint32_t i);
  void reindex();
  KoSubString* valueAt(uint32_t index) const {
    return static_cast<KoSubString*>(attributes_.getPtrDataAtIndex(index));
  }
  void mark(uint32_t index);
  bool isMarked(uint32_t index) const { return (marks_[index >> 3] >> (index & 7)) & 1; }
  // Offset of the first byte that keeps key from reading back as that key, or -1.
  int64_t checkKey(const KoSubString& key) const;
  bool needsQuotes(const KoSubString& value) const;
  bool isQuote(unsigned char c) const;

  unsigned char separator_;
  const char* name_;
  KoScanner scanner_;
  KoSeqDictionary attributes_;
  KoToken token_;
  struct IndexEntry {
    uint32_t entry;  // attribute index + 1; 0: an empty bucket
    uint32_t hash;
  };
  IndexEntry* index_ = nullptr;     // the index of the keys, or null for a short list
  uint32_t indexSize_ = 0;          // buckets, a power of two
  unsigned char* marks_ = nullptr;  // bit i of byte i / 8: attribute i was asked for
  uint32_t markCount_ = 0;          // attributes the marks cover
  uint32_t cursor_ = 0;             // where getUnusedAttribute goes on
};

#endif
