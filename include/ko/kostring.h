// The string classes that carry text through the library: KoSubString is a view on bytes it
// does not own, KoString owns and grows its buffer (or borrows a caller's buffer that cannot
// grow), KoReplaceString rewrites a KoString in place while reading it.
//
// Threads: a string belongs to one thread at a time (a view, to the thread of the bytes it
// shows); none locks. Their memory comes from the allocator, which any thread may use.
#ifndef KO_KOSTRING_H
#define KO_KOSTRING_H

#include "ko/koobject.h"

class KoArray;
class KoString;

class KO_API KoSubString : public KoObject {
 public:
  KoSubString() = default;
  KoSubString(const unsigned char* data, uint32_t length) : length_(length), data_(const_cast<unsigned char*>(data)) {}
  ~KoSubString() override;
  KoSubString(const KoSubString& other) : KoObject(), length_(other.length_), data_(other.data_) {}
  KoSubString& operator=(const KoSubString& other) {
    length_ = other.length_;
    data_ = other.data_;
    return *this;
  }

  // Case-insensitive order of the two views (other is a KoSubString).
  int16_t compare(const KoObject* other) const override;

  uint32_t getLength() const { return length_; }
  unsigned char* getData() const { return data_; }
  void setSubString(const unsigned char* data, uint32_t length) {
    data_ = const_cast<unsigned char*>(data);
    length_ = length;
  }

  // Positions are offsets from the data; "not found" is the length.
  uint32_t findChar(unsigned char c, uint32_t start) const;
  uint32_t findSubString(const unsigned char* text, uint32_t start) const;
  // The same for n bytes that need no terminator.
  uint32_t findBytes(const unsigned char* bytes, uint32_t n, uint32_t start) const;
  // Sum of the first five bytes upper-cased: equal for texts that differ only in case.
  uint32_t hash() const;
  // Characters equal to c, up to the length or a NUL byte.
  uint32_t countChar(unsigned char c) const;
  // Index of the first of the n strings equal to the view (exactly / ignoring case); n when none.
  uint32_t indexInSet(const unsigned char* const* list, uint32_t n) const;
  uint32_t indexInSetCi(const unsigned char* const* list, uint32_t n) const;
  // Drops trailing blanks from the view.
  void rightBlankTrim();
  // The view without its first and last byte, doubled quotes collapsed, terminated.
  unsigned char* getCopyUnquoted(unsigned char* dst) const;
  // The view in single quotes, inner single quotes doubled, terminated. The quote argument
  // is not used: the quote is always the single quote.
  unsigned char* getCopyQuoted(unsigned char* dst, unsigned char quote) const;
  // Appends the inside of the quoted string in view to out, doubled quotes collapsed.
  KoStatus copyQuotedStr(KoString* out) const;
  // Each non-empty line between "\r\n" breaks becomes a new KoString appended to lines.
  KoStatus getLines(KoArray* lines) const;

 protected:
  uint32_t length_ = 0;
  unsigned char* data_ = nullptr;
};

class KO_API KoString : public KoSubString {
 public:
  KoString() = default;
  ~KoString() override;
  KoString(const KoString&) = delete;
  KoString& operator=(const KoString&) = delete;

  // Each replaces the current text only when its allocation succeeds.
  KoStatus initialize(const unsigned char* text);
  KoStatus initialize(const char* text) { return initialize(reinterpret_cast<const unsigned char*>(text)); }
  KoStatus initialize(const unsigned char* bytes, uint32_t n);
  KoStatus initialize(uint32_t capacity);
  // Borrows a caller's buffer of capacity bytes holding length bytes; the string never
  // grows it, frees it or moves out of it.
  void initializeWithBuffer(unsigned char* buffer, uint32_t capacity, uint32_t length);
  void unInitialize();

  uint32_t getCapacity() const { return capacity_; }
  bool ownsBuffer() const { return owns_ != 0; }
  // Writes the terminator at data[length] (always room for it) and returns the data.
  const char* getText();

  // Each growth raises the capacity to exactly the size the operation needs; the buffer
  // behind it grows by doubling, so a run of appends asks the allocator only now and then.
  // On failure the string is unchanged.
  KoStatus concat(unsigned char byte);
  KoStatus concat(char byte) { return concat(static_cast<unsigned char>(byte)); }
  KoStatus concat(const unsigned char* text);
  KoStatus concat(const char* text) { return concat(reinterpret_cast<const unsigned char*>(text)); }
  KoStatus concat(const unsigned char* bytes, uint32_t n);
  KoStatus concat(uint32_t value);
  KoStatus concat(int32_t value);

  // Replaces oldLen bytes at pos with the newLen bytes at bytes (null: deletes them). The
  // bytes may lie inside this string.
  KoStatus changeBytes(uint32_t pos, uint32_t oldLen, const unsigned char* bytes, uint32_t newLen);
  // Replaces every occurrence of old, left to right; inserted text is never scanned again.
  // An empty old text changes nothing.
  KoStatus replaceSubString(const unsigned char* old, uint32_t oldLen, const unsigned char* newText, uint32_t newLen);
  KoStatus replaceSubString(const unsigned char* old, const unsigned char* newText);
  // Replaces the bytes of part, a view inside this string (a part elsewhere changes
  // nothing and fails).
  KoStatus replaceSubString(const KoSubString* part, const unsigned char* newText, uint32_t newLen);

  // quote + contents with quote bytes doubled + quote.
  KoStatus addQuotes(unsigned char quote);
  // Drops the first and last byte and collapses doubled quotes (the first byte's).
  void removeQuotes();
  // Appends part in quotes, inner quote bytes doubled.
  KoStatus addQuotedBytes(const KoSubString& part, unsigned char quote);
  // Appends "\r\n" until the string ends with at least n of them.
  KoStatus forceEol(uint32_t n);
  // Breaks lines longer than max at the last blank outside quoted runs (q1 0: no quotes).
  KoStatus insertLineBreaks(uint32_t max, unsigned char q1, unsigned char q2, unsigned char q3);
  // Joins the lines again: each "\r\n" outside quoted runs becomes one blank, or nothing
  // before another break or the end.
  KoStatus removeLineBreaks(unsigned char q1, unsigned char q2, unsigned char q3);

 private:
  friend class KoSubString;
  friend class KoReplaceString;
  friend class KoTmpFile;
  // Resizes the buffer to exactly size bytes.
  KoStatus resize(uint32_t size);
  // Raises the capacity to size bytes (the terminator included) when it is smaller; the
  // buffer is resized only when size passes its room, and then to double the room.
  KoStatus reserve(uint64_t size);
  // True when size bytes fit in the room without the allocator; raises the capacity to
  // size then.
  bool fits(uint64_t size) {
    if (!data_ || size > room_) return false;
    if (size > capacity_) capacity_ = static_cast<uint32_t>(size);
    return true;
  }
  // Takes over the text of other (an owned string), or copies it into the caller's buffer.
  KoStatus adopt(KoString& other);

  uint32_t capacity_ = 0;
  uint32_t owns_ = 1;
  // Bytes allocated for data (at least the capacity): the room the capacity may grow
  // into without asking the allocator.
  uint32_t room_ = 0;
};

// Rewrites its target in place: the output goes to the front of the target's buffer while
// the unread input (this view) moves on behind it. The host consumes the input with
// advance() and writes with addBytes/addQuotedBytes; finish() (or the destructor) closes
// the gap between output and input.
class KO_API KoReplaceString : public KoSubString {
 public:
  explicit KoReplaceString(KoString* target);
  ~KoReplaceString() override;
  KoReplaceString(const KoReplaceString&) = delete;
  KoReplaceString& operator=(const KoReplaceString&) = delete;

  // The bytes may lie anywhere, also in the target's output or unread input.
  KoStatus addBytes(const unsigned char* bytes, uint32_t n);
  KoStatus addQuotedBytes(const unsigned char* bytes, uint32_t n, unsigned char quote);
  // Consumes n bytes of input (at most the unread length).
  void advance(uint32_t n);
  // Copies the next n input bytes to the output and consumes them.
  KoStatus copyInput(uint32_t n);
  void finish();

  KoString* getTarget() const { return target_; }
  uint32_t getWritten() const { return written_; }
  uint32_t getReadOffset() const { return readOffset_; }

 private:
  // Widens the gap between output and input to at least n bytes; *shift gets how far the
  // unread input moved up.
  KoStatus widen(uint32_t n, uint32_t* shift);

  KoString* target_;
  uint32_t written_ = 0;
  uint32_t readOffset_ = 0;
};

#endif
