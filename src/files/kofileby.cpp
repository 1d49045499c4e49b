#include "ko/kofileby.h"

#include <cstring>

#include "ko/bos.h"
#include "ko/crypt.h"
#include "ko/koerror.h"
#include "ko/ram.h"
#include "strings/chars.h"

namespace {

constexpr uint32_t kCutMargin = 4;  // a line that fills the buffer comes back this much short

}  // namespace

KoFileByLine::~KoFileByLine() {
  if (handle_) (void)bosFileClose(handle_);  // a destructor has no caller to tell
  release();
}

void KoFileByLine::release() {
  handle_ = 0;
  ramFree(name_);
  name_ = nullptr;
  ramFree(buffer_);
  buffer_ = nullptr;
  decipher_.unInitialize();
}

KoStatus KoFileByLine::openFile(const char* name, uint32_t capacity) {
  if (handle_ && closeFile()) return KoStatusFailed;
  if (capacity < kMinCapacity || capacity == kNone) {
    errAddError(kMsgInvalidParameter);
    return KoStatusFailed;
  }
  count_ = 0;
  next_ = kNone;
  bufferStart_ = bufferEnd_ = lineStart_ = 0;
  seek = kNone;
  furthest = previousFurthest_ = 0;
  raisedFurthest_ = false;
  keepLineEnd_ = 1;
  complete_ = 1;
  endOfFile_ = 0;
  cipherLevel_ = 0;  // a new file's first line is plain until its reader says otherwise
  capacity_ = capacity;
  name_ = ramAllocStr(name);
  buffer_ = static_cast<unsigned char*>(ramAlloc(capacity + 1));
  if (!name_ || !buffer_) {
    release();
    return KoStatusFailed;
  }
  // bosFileOpen may write a generated name into its argument; ours is a copy.
  int32_t handle = 0;
  if (bosFileOpen(name_, 0, &handle)) {
    release();
    return KoStatusFailed;
  }
  handle_ = handle;
  buffer_[0] = 0;
  return KoStatusOk;
}

KoStatus KoFileByLine::closeFile() {
  if (handle_ && bosFileClose(handle_)) return KoStatusFailed;
  release();
  return KoStatusOk;
}

uint32_t KoFileByLine::findLineEnd(uint32_t from) const {
  while (from < count_) {
    const void* cr = std::memchr(buffer_ + from, '\r', count_ - from);
    if (!cr) return kNone;
    uint32_t at = static_cast<uint32_t>(static_cast<const unsigned char*>(cr) - buffer_);
    if (at + 1 < count_ && buffer_[at + 1] == '\n') return at;
    from = at + 1;
  }
  return kNone;
}

// Reads into the buffer: a buffer marked for refilling (next_ == kNone) is read afresh at
// the pending seek or where the buffer ended; otherwise the unfinished line at next_ moves
// to the front and the bytes behind it are read.
KoStatus KoFileByLine::refill(uint32_t* lineEnd) {
  uint32_t keep = 0;
  uint32_t at;
  if (next_ == kNone) {
    at = seek != kNone ? seek : bufferEnd_;
    seek = kNone;
    bufferStart_ = bufferEnd_ = at;
    count_ = 0;
  } else {
    keep = count_ - next_;
    std::memmove(buffer_, buffer_ + next_, keep);
    bufferStart_ += next_;
    at = bufferEnd_;
  }
  next_ = 0;
  count_ = keep;
  buffer_[count_] = 0;
  uint32_t got = 0;
  if (capacity_ > keep) {
    if (bosFileRead(handle_, static_cast<int32_t>(at), buffer_ + keep, capacity_ - keep, &got)) {
      // A retry starts again at the line that was to be read.
      seek = bufferStart_;
      next_ = kNone;
      return KoStatusFailed;
    }
  }
  count_ = keep + got;
  bufferEnd_ = bufferStart_ + count_;
  buffer_[count_] = 0;
  *lineEnd = got ? findLineEnd(keep ? keep - 1 : 0) : kNone;
  return KoStatusOk;
}

KoStatus KoFileByLine::getNextLine(KoSubString& line) {
  line.setSubString(nullptr, 0);
  if (!handle_) {
    endOfFile_ = 1;
    return KoStatusOk;
  }
  uint32_t lineEnd = kNone;
  if (next_ != kNone && seek != kNone) {
    if (seek >= bufferStart_ && seek < bufferEnd_) {
      next_ = seek - bufferStart_;
      seek = kNone;
    } else {
      next_ = kNone;
    }
  }
  if (next_ != kNone) {
    if (next_ >= count_)
      next_ = kNone;
    else
      lineEnd = findLineEnd(next_);
  }
  if (lineEnd == kNone && refill(&lineEnd)) return KoStatusFailed;

  lineStart_ = bufferStart_ + next_;
  unsigned char* start = buffer_ + next_;
  uint32_t length;
  uint32_t consumed;
  if (lineEnd != kNone) {
    complete_ = 1;
    consumed = lineEnd + 2 - next_;
    length = keepLineEnd_ ? consumed : consumed - 2;
  } else if (count_ == capacity_) {
    complete_ = 0;
    consumed = length = capacity_ - kCutMargin - next_;
  } else {
    complete_ = 1;
    consumed = length = count_ - next_;
  }
  next_ += consumed;
  endOfFile_ = consumed == 0;

  previousFurthest_ = furthest;
  raisedFurthest_ = bufferStart_ + next_ > furthest;
  if (raisedFurthest_) furthest = bufferStart_ + next_;

  if (cipherLevel_ && length) {
    if (decipher_.initialize(start, length)) return KoStatusFailed;
    decrypt(decipher_.getData(), length, cipherLevel_, nullptr);
    decipher_.getText();
    start = decipher_.getData();
  }
  line.setSubString(start, length);
  return KoStatusOk;
}

KoStatus KoFileByLine::getNextNonBlankLine(KoSubString& line) {
  for (;;) {
    if (getNextLine(line)) return KoStatusFailed;
    if (endOfFile_) return KoStatusOk;
    const unsigned char* p = line.getData();
    for (uint32_t i = 0; i < line.getLength(); ++i)
      if (!kochars::isSpace(p[i])) return KoStatusOk;
  }
}

void KoFileByLine::ungetLine() {
  seek = lineStart_;
  if (raisedFurthest_) furthest = previousFurthest_ = lineStart_;
  raisedFurthest_ = false;
}
