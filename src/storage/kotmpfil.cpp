// The page cache and the temporary files behind temporary-file space. Each set of the
// cache holds two 2048-byte pages and one bit saying which was used last; a dirty page that
// leaves the cache goes to the first temporary file, or to a second one once the first
// cannot grow (disk full), so that a space that fits in the cache never touches the disk.
#include <cstring>

#include "ko/bos.h"
#include "ko/koerror.h"
#include "ko/kostring.h"
#include "ko/kotmpfil.h"
#include "ko/ram.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kSetBytes = 2 * KoTmpFile::kPageSize;
constexpr uint32_t kHugePiece = 65536;

// Flag word of a set. A slot whose page could not be read in holds no page until it is
// filled again, so that a failed read never passes its bytes off as the page.
enum : uint32_t {
  kDirty0 = 1u << 0,
  kDirty1 = 1u << 1,
  kRecent1 = 1u << 2,  // slot 1 was used more recently than slot 0
  kEmpty0 = 1u << 3,
  kEmpty1 = 1u << 4,
  kPassed = 1u << 5,  // the high half names the page last passed by in this set
};

constexpr uint32_t kPassedPage = 0xFFFF0000u;

uint32_t dirtyBit(uint32_t slot) { return slot ? kDirty1 : kDirty0; }
uint32_t emptyBit(uint32_t slot) { return slot ? kEmpty1 : kEmpty0; }

// More sets than the space has pairs of pages would never be used.
uint32_t setCountFor(uint32_t cacheSize) {
  uint32_t sets = 1;
  while (sets < KoTmpFile::kMaxPages / 2 && sets * 2 * kSetBytes <= cacheSize) sets *= 2;
  return sets;
}

}  // namespace

KoTmpFile::KoTmpFile(uint32_t cacheSize, uint32_t noLocking) : cacheSize_(cacheSize), setCount_(setCountFor(cacheSize)) {
  freeList_.setFlags(KoArray::FlagOwnsElements);
  if (noLocking) lock_.disableLocking();
}

KoTmpFile::~KoTmpFile() { tmpTruncate(0); }

KoStatus KoTmpFile::startCache() {
  if (!cache_) {
    uint32_t bytes = setCount_ * kSetBytes;
    cache_ = static_cast<unsigned char*>(hugeCache() ? ramAllocHuge(bytes) : ramAlloc(bytes));
    if (!cache_) return KoStatusFailed;
  }
  if (!sets_) {
    sets_ = static_cast<Set*>(ramAllocZ(setCount_ * sizeof(Set)));
    if (!sets_) return KoStatusFailed;
  }
  return KoStatusOk;
}

// Addresses past the space's 128 MB would wrap the 16-bit page numbers onto other pages.
KoStatus KoTmpFile::checkRange(uint32_t address, uint32_t length) {
  if (static_cast<uint64_t>(address) + length <= static_cast<uint64_t>(kMaxPages) * kPageSize) return KoStatusOk;
  errAddError(kMsgInvalidParameter);
  return KoStatusFailed;
}

// Where a name can go while its file stays open (Linux), a file is opened to go with its
// handle and the handle is kept to the end: no temporary file outlives the process. Windows
// closes files between uses and reopens them by name, so they carry their names.
constexpr uint32_t kGoesWithHandle = platform::kNameGoesWhileOpen ? uint32_t{kBosOpenDeleteOnClose} : 0u;

KoStatus KoTmpFile::openFile(File& file, uint32_t createMode) {
  if (file.handle) return KoStatusOk;
  if (file.name) return bosFileOpen(file.name, kBosOpenReadWrite, &file.handle);
  file.name = static_cast<char*>(ramAlloc(kNameCapacity));
  if (!file.name) return KoStatusFailed;
  file.name[0] = '\0';
  if (bosFileOpen(file.name, createMode | kGoesWithHandle, &file.handle)) {
    // No file was made: the space must not try to reopen or delete it by that name.
    ramFree(file.name);
    file.name = nullptr;
    file.handle = 0;
    return KoStatusFailed;
  }
  return KoStatusOk;
}

// Writes bytes [from, to) of a page out.
KoStatus KoTmpFile::writePage(uint32_t page, const unsigned char* frame, uint32_t from, uint32_t to) {
  if (!anyPageWritten_ || page > highestPage_) highestPage_ = static_cast<uint16_t>(page);
  anyPageWritten_ = 1;
  bool firstFailed = false;
  if (page < kFirstFileMaxPages && (!files_[1].name || page < firstPages_)) {
    if (openFile(files_[0], kBosOpenTemporary | kBosOpenReadWrite)) return KoStatusFailed;
    if (!bosFileWriteAt(files_[0].handle, page * kPageSize + from, frame + from, to - from)) {
      if (firstPages_ <= page) firstPages_ = page + 1;
      return KoStatusOk;
    }
    if (page < firstPages_) return KoStatusFailed;
    // The first file could not grow: the page goes to a second file, on another disk.
    KoErrorKeeper::clearLastError();
    firstFailed = true;
  }
  uint32_t create = (firstFailed ? kBosOpenTemporaryOtherDisk : kBosOpenTemporary) | kBosOpenReadWrite;
  if (openFile(files_[1], create)) return KoStatusFailed;
  return bosFileWriteAt(files_[1].handle, (page - firstPages_) * kPageSize + from, frame + from, to - from);
}

// The file that holds a page written out before, and the page's offset in it; null for a
// page that no file holds.
KoTmpFile::File* KoTmpFile::fileOf(uint32_t page, uint32_t* offset) {
  // Nothing of a page never written out is on disk; the file that would hold it may not
  // even exist yet.
  if (!anyPageWritten_ || page > highestPage_) return nullptr;
  File& file = page < firstPages_ ? files_[0] : files_[1];
  if (!file.name) return nullptr;
  *offset = (page < firstPages_ ? page : page - firstPages_) * kPageSize;
  return &file;
}

// Reads bytes [from, to) of a page into its frame; of a page that no file holds there is
// nothing to read.
KoStatus KoTmpFile::readPage(uint32_t page, unsigned char* frame, uint32_t from, uint32_t to) {
  if (from >= to) return KoStatusOk;
  uint32_t offset;
  File* file = fileOf(page, &offset);
  if (!file) return KoStatusOk;
  if (openFile(*file, kBosOpenReadWrite)) return KoStatusFailed;
  uint32_t got = 0;
  return bosFileReadAt(file->handle, offset + from, frame + from, to - from, &got);
}

// A cached page holds one run of valid bytes, [low, high): widens it over [from, to),
// reading the bytes it lacks next to the run; bytes the caller overwrites are not read.
KoStatus KoTmpFile::widen(Set& set, uint32_t slot, uint32_t page, unsigned char* frame, uint32_t from, uint32_t to,
                          bool overwrite) {
  uint32_t low = set.low[slot], high = set.high[slot];
  if (from < low) {
    if (readPage(page, frame, overwrite && to < low ? to : (overwrite ? low : from), low)) return KoStatusFailed;
    set.low[slot] = static_cast<uint16_t>(from);
  }
  if (to > high) {
    if (readPage(page, frame, high, overwrite ? (from > high ? from : high) : to)) return KoStatusFailed;
    set.high[slot] = static_cast<uint16_t>(to);
  }
  return KoStatusOk;
}

bool KoTmpFile::isCached(uint32_t page) const {
  const Set& set = sets_[page & (setCount_ - 1)];
  return (!(set.flags & kEmpty0) && set.page[0] == page) || (!(set.flags & kEmpty1) && set.page[1] == page);
}

// A piece of a page that is on file and not in the cache goes between the file and the caller
// directly, one transfer of just the piece, where bringing the page in would read all of it
// and could write another one out; the cache stays as it is. A page passed by twice in a row
// in its set comes in instead, so that small steps through one page stay in memory.
KoTmpFile::File* KoTmpFile::passBy(uint32_t page, uint32_t* offset) {
  File* file = wouldPassBy(page, offset);
  if (file) {
    Set& set = sets_[page & (setCount_ - 1)];
    set.flags = (set.flags & ~kPassedPage) | kPassed | (page << 16);
  }
  return file;
}

KoTmpFile::File* KoTmpFile::wouldPassBy(uint32_t page, uint32_t* offset) {
  if (isCached(page)) return nullptr;
  File* file = fileOf(page, offset);
  if (!file) return nullptr;
  const Set& set = sets_[page & (setCount_ - 1)];
  return (set.flags & (kPassed | kPassedPage)) == (kPassed | (page << 16)) ? nullptr : file;
}

// A small range that runs on into the next page joins its transfer when that page passes by
// too and follows in the same file: one call, as the pages lie in one run of the file. at is
// the page's offset in its file.
uint32_t KoTmpFile::joinNext(uint32_t page, uint32_t piece, uint32_t length, const File* file, uint32_t at) {
  uint32_t rest = length - piece;
  uint32_t next;
  if (!rest || rest >= kPageSize || wouldPassBy(page + 1, &next) != file || next != at + kPageSize) return piece;
  (void)passBy(page + 1, &next);
  return length;
}

// Bytes [from, to) of the page, resident in the cache. A page that is on file comes in with
// just those bytes (none when the caller overwrites them all) and widens as more of it is
// asked for; a page no file holds is the cache's alone, all of it.
KoStatus KoTmpFile::findPage(uint32_t page, uint32_t from, uint32_t to, bool forWrite, bool overwrite,
                             unsigned char** frame) {
  uint32_t index = page & (setCount_ - 1);
  Set& set = sets_[index];
  unsigned char* base = cache_ + index * kSetBytes;
  for (uint32_t slot = 0; slot < 2; ++slot) {
    if ((set.flags & emptyBit(slot)) || set.page[slot] != page) continue;
    if ((from < set.low[slot] || to > set.high[slot]) &&
        widen(set, slot, page, base + slot * kPageSize, from, to, overwrite))
      return KoStatusFailed;
    set.flags = slot ? (set.flags | kRecent1) : (set.flags & ~kRecent1);
    if (forWrite) set.flags |= dirtyBit(slot);
    *frame = base + slot * kPageSize;
    return KoStatusOk;
  }
  if ((set.flags & kPassed) && (set.flags >> 16) == page) set.flags &= ~(kPassed | kPassedPage);
  uint32_t victim = (set.flags & kRecent1) ? 0 : 1;
  unsigned char* slotFrame = base + victim * kPageSize;
  if ((set.flags & dirtyBit(victim)) && !(set.flags & emptyBit(victim))) {
    if (writePage(set.page[victim], slotFrame, set.low[victim], set.high[victim])) return KoStatusFailed;
    set.flags &= ~dirtyBit(victim);
  }
  uint32_t at;
  if (!fileOf(page, &at)) {
    from = 0;
    to = kPageSize;
  } else if (!overwrite && readPage(page, slotFrame, from, to)) {
    set.flags = (set.flags | emptyBit(victim)) & ~dirtyBit(victim);
    return KoStatusFailed;
  }
  set.low[victim] = static_cast<uint16_t>(from);
  set.high[victim] = static_cast<uint16_t>(to);
  set.page[victim] = static_cast<uint16_t>(page);
  set.flags &= ~emptyBit(victim);
  set.flags = victim ? (set.flags | kRecent1) : (set.flags & ~kRecent1);
  if (forWrite) set.flags |= dirtyBit(victim);
  *frame = slotFrame;
  return KoStatusOk;
}

KoStatus KoTmpFile::tmpRead(uint32_t address, void* buffer, uint32_t length) {
  KoLockGuard hold(lock_);
  if (!length) return KoStatusOk;
  if (checkRange(address, length) || startCache()) return KoStatusFailed;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  while (length) {
    uint32_t offset = address % kPageSize;
    uint32_t piece = kPageSize - offset < length ? kPageSize - offset : length;
    uint32_t page = address / kPageSize;
    uint32_t at;
    File* file;
    if (piece < kPageSize && (file = passBy(page, &at))) {
      piece = joinNext(page, piece, length, file, at);
      uint32_t got = 0;
      if (openFile(*file, kBosOpenReadWrite) || bosFileReadAt(file->handle, at + offset, out, piece, &got))
        return KoStatusFailed;
      // Past the end of the file nothing was ever written.
      if (got < piece) std::memset(out + got, 0, piece - got);
    } else {
      unsigned char* frame;
      if (findPage(page, offset, offset + piece, false, false, &frame)) return KoStatusFailed;
      std::memcpy(out, frame + offset, piece);
    }
    out += piece;
    address += piece;
    length -= piece;
  }
  return KoStatusOk;
}

KoStatus KoTmpFile::tmpWrite(uint32_t address, const void* data, uint32_t length) {
  KoLockGuard hold(lock_);
  if (!length) return KoStatusOk;
  if (checkRange(address, length) || startCache()) return KoStatusFailed;
  const unsigned char* in = static_cast<const unsigned char*>(data);
  uint32_t stop = address + length;
  while (length) {
    uint32_t offset = address % kPageSize;
    uint32_t piece = kPageSize - offset < length ? kPageSize - offset : length;
    uint32_t page = address / kPageSize;
    uint32_t at;
    File* file;
    if (piece < kPageSize && (file = passBy(page, &at))) {
      piece = joinNext(page, piece, length, file, at);
      if (openFile(*file, kBosOpenReadWrite) || bosFileWriteAt(file->handle, at + offset, in, piece))
        return KoStatusFailed;
    } else {
      unsigned char* frame;
      if (findPage(page, offset, offset + piece, true, true, &frame)) return KoStatusFailed;
      std::memcpy(frame + offset, in, piece);
    }
    in += piece;
    address += piece;
    length -= piece;
  }
  if (stop > end_) end_ = stop;
  return KoStatusOk;
}

KoStatus KoTmpFile::readHuge(uint32_t address, void* buffer, uint32_t length) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  while (length) {
    uint32_t piece = length < kHugePiece ? length : kHugePiece;
    if (tmpRead(address, out, piece)) return KoStatusFailed;
    out += piece;
    address += piece;
    length -= piece;
  }
  return KoStatusOk;
}

KoStatus KoTmpFile::writeHuge(uint32_t address, const void* data, uint32_t length) {
  const unsigned char* in = static_cast<const unsigned char*>(data);
  while (length) {
    uint32_t piece = length < kHugePiece ? length : kHugePiece;
    if (tmpWrite(address, in, piece)) return KoStatusFailed;
    in += piece;
    address += piece;
    length -= piece;
  }
  return KoStatusOk;
}

KoStatus KoTmpFile::read(uint32_t address, KoString* string, uint32_t length) {
  if (string->reserve(static_cast<uint64_t>(string->length_) + length + 1)) return KoStatusFailed;
  string->data_[string->length_] = '\0';
  if (tmpRead(address, string->data_, length)) {
    string->length_ = 0;
    string->data_[0] = '\0';
    return KoStatusFailed;
  }
  string->length_ = length;
  string->data_[length] = '\0';
  return KoStatusOk;
}

KoStatus KoTmpFile::tmpPointer(uint32_t address, void** pointer, uint16_t* available, uint16_t forWrite) {
  KoLockGuard hold(lock_);
  if (checkRange(address, 1) || startCache()) return KoStatusFailed;
  unsigned char* frame;
  uint32_t offset = address % kPageSize;
  if (findPage(address / kPageSize, offset, kPageSize, forWrite != 0, false, &frame)) return KoStatusFailed;
  *pointer = frame + offset;
  *available = static_cast<uint16_t>(kPageSize - offset);
  return KoStatusOk;
}

KoStatus KoTmpFile::tmpBlockPointer(uint32_t address, uint32_t length, void** pointer, uint16_t forWrite) {
  KoLockGuard hold(lock_);
  uint32_t offset = address % kPageSize;
  if (!length || length > kPageSize - offset) {
    errAddError(kMsgInvalidParameter);
    return KoStatusFailed;
  }
  if (checkRange(address, length) || startCache()) return KoStatusFailed;
  unsigned char* frame;
  if (findPage(address / kPageSize, offset, offset + length, forWrite != 0, false, &frame)) return KoStatusFailed;
  *pointer = frame + offset;
  return KoStatusOk;
}

void KoTmpFile::tmpTruncate(uint32_t keepCache) {
  KoLockGuard hold(lock_);
  ramFree(sets_);
  sets_ = nullptr;
  if (!keepCache) {
    if (hugeCache()) {
      ramFreeHuge(cache_);
    } else {
      ramFree(cache_);
    }
    cache_ = nullptr;
  }
  freeList_.deleteContents();
  // The space is reset whatever the files do: a file that cannot be closed or removed
  // leaves its record, and this call has no status to carry it.
  for (File& file : files_) {
    if (!file.name) continue;
    (void)bosFileClose(file.handle);
    // A file that went with its name is not looked up by name again: another one may
    // carry it by now.
    if (!kGoesWithHandle) (void)bosFileDelete(file.name);
    ramFree(file.name);
    file.name = nullptr;
    file.handle = 0;
  }
  end_ = 1;
  highestPage_ = 0;
  anyPageWritten_ = 0;
  firstPages_ = 0;
}

void KoTmpFile::tmpLoseFocus() {
  if (kGoesWithHandle) return;  // a file without a name cannot be opened again
  KoLockGuard hold(lock_);
  for (File& file : files_) {
    (void)bosFileClose(file.handle);  // no status to carry; the record stays, the file reopens on demand
    file.handle = 0;
  }
}
