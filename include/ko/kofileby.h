// KoFileByLine reads a text file line by line through one fixed buffer, so a file of any
// size is read without holding it whole. It can give the last line back, jump to any line
// position it has seen, and decipher lines of files written with the line cipher.
//
// Threads: a KoFileByLine (its file and buffer) belongs to one thread at a time.
#ifndef KO_KOFILEBY_H
#define KO_KOFILEBY_H

#include "ko/kostring.h"

class KO_API KoFileByLine : public KoObject {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;  // no pending seek / buffer to refill
  static constexpr uint32_t kMinCapacity = 8;

  KoFileByLine() = default;
  ~KoFileByLine() override;
  KoFileByLine(const KoFileByLine&) = delete;
  KoFileByLine& operator=(const KoFileByLine&) = delete;

  // Opens name read-only with a buffer of capacity bytes (at least kMinCapacity) and
  // starts at the first line. Returned lines keep their line ends.
  KoStatus openFile(const char* name, uint32_t capacity);
  // A failed close keeps the reader open.
  KoStatus closeFile();

  // The next line, with its "\r\n" (a lone "\r" belongs to the line). The view lies in
  // the reader's buffer and is valid until the next call. A line longer than the buffer
  // comes in pieces of capacity - 4 bytes marked incomplete. At the end of the file the
  // line is empty and isEndOfFile() is true. Failure only when a read fails.
  KoStatus getNextLine(KoSubString& line);
  // Skips lines of white space only; at the end of the file the empty line, with success.
  KoStatus getNextNonBlankLine(KoSubString& line);
  // The next getNextLine returns the current line again.
  void ungetLine();

  // File position at which the next line is to start (kNone: go on reading). Set it to jump.
  uint32_t seek = kNone;
  // The greatest file position any line has reached (the end of that line).
  uint32_t furthest = 0;

  bool isOpen() const { return handle_ != 0; }
  const char* getFileName() const { return name_; }
  // File position of the line returned last.
  uint32_t getLineStart() const { return lineStart_; }
  uint32_t getPreviousFurthest() const { return previousFurthest_; }
  // 0 when the last line was cut because it filled the buffer.
  uint16_t isComplete() const { return complete_; }
  uint16_t isEndOfFile() const { return endOfFile_; }
  void setKeepLineEnd(uint16_t keep) { keepLineEnd_ = keep; }
  // Lines are deciphered with decrypt at this level; 0 reads them plain.
  void setCipherLevel(uint16_t level) { cipherLevel_ = level; }
  uint16_t getCipherLevel() const { return cipherLevel_; }
  // The file positions held in the buffer: [start, end).
  uint32_t getBufferStart() const { return bufferStart_; }
  uint32_t getBufferEnd() const { return bufferEnd_; }

 private:
  // Offset in the buffer of the first "\r\n" at or after from, or kNone.
  uint32_t findLineEnd(uint32_t from) const;
  KoStatus refill(uint32_t* lineEnd);
  void release();

  int32_t handle_ = 0;
  char* name_ = nullptr;
  unsigned char* buffer_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
  uint32_t next_ = kNone;
  uint32_t bufferStart_ = 0;
  uint32_t bufferEnd_ = 0;
  uint32_t lineStart_ = 0;
  uint32_t previousFurthest_ = 0;
  bool raisedFurthest_ = false;
  uint16_t keepLineEnd_ = 1;
  uint16_t complete_ = 1;
  uint16_t endOfFile_ = 0;
  uint16_t cipherLevel_ = 0;
  KoString decipher_;
};

#endif
