// The record sort. Records live in 64 KB buffers; when no further buffer may be taken the
// buffers are sorted and written as one run to a temporary file. Reading a spilled sort
// merges the runs inside the same buffers: a table of runs at the start of the first
// buffer, then one slice of slots per run that is refilled from the file.
#include "ko/kosort.h"

#include <cstring>

#include "containers/quicksort.h"
#include "ko/bos.h"
#include "ko/koerror.h"
#include "ko/kostr.h"
#include "ko/ram.h"

namespace {

constexpr uint64_t kMaxFileBytes = 0x7FFFFFFFu;  // file offsets are signed 32-bit

int sign(int r) { return r < 0 ? -1 : (r > 0 ? 1 : 0); }

KoStatus fail(uint16_t id) {
  errAddError(id);
  return KoStatusFailed;
}

// Unsigned byte order of short keys without a call: eight bytes at a time, swapped into
// big-endian words (both targets are little-endian).
inline int compareBytes(const unsigned char* a, const unsigned char* b, uint32_t n) {
  while (n >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) {
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
      return x < y ? -1 : 1;
    }
    a += 8;
    b += 8;
    n -= 8;
  }
  for (; n; --n, ++a, ++b)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

// The comparisons have internal linkage, so that the sort's inner loops inline them instead
// of calling through the exported class. Object and text keys call out anyway; keeping
// them out of line leaves the hot compare a small frame.
template <typename KeyT>
__attribute__((noinline)) int callingKeyOrder(const KeyT& key, const unsigned char* a, const unsigned char* b) {
  if (key.type & KoSort::KeyObject) {
    const KoObject* x;
    const KoObject* y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return sign(x->compare(y));
  }
  if (key.type & KoSort::KeyText)
    return sign(strCompareIntl(reinterpret_cast<const char*>(a) + key.offset, key.length,
                               reinterpret_cast<const char*>(b) + key.offset, key.length));
  return compareBytes(a + key.offset, b + key.offset, key.length);  // a client key without its function
}

template <typename KeyT>
__attribute__((always_inline)) inline int keyOrder(const KeyT& key, const unsigned char* a, const unsigned char* b) {
  int r;
  if (!(key.type & (KoSort::KeyObject | KoSort::KeyText | KoSort::KeyClient))) {
    r = compareBytes(a + key.offset, b + key.offset, key.length);
  } else if (!(key.type & (KoSort::KeyObject | KoSort::KeyText)) && key.proc) {
    r = sign(key.proc(key.context, a + key.offset, b + key.offset));
  } else {
    r = callingKeyOrder(key, a, b);
  }
  return (key.type & KoSort::KeyDescending) ? -r : r;
}

template <typename KeyT>
__attribute__((always_inline)) inline int recordOrder(const KeyT* keys, uint32_t keyCount, const unsigned char* a,
                                                      const unsigned char* b, uint32_t fromKey) {
  for (uint32_t k = fromKey; k < keyCount; ++k) {
    int r = keyOrder(keys[k], a, b);
    if (r) return r;
  }
  return 0;
}

// Slot addresses over several buffers, where a 40-bit reciprocal divides without a
// division instruction. Every load of memory fits 2^22 slots of at most 65535 per buffer,
// where the reciprocal is exact. One buffer (a caller's array) is recordsort::OneBuffer.
uint64_t reciprocal(uint32_t perBuffer) { return (uint64_t{1} << 40) / perBuffer + 1; }

class Buffers {
 public:
  Buffers(unsigned char* const* buffers, uint32_t perBuffer, uint16_t length, uint64_t magic)
      : buffers_(buffers), perBuffer_(perBuffer), length_(length), magic_(magic) {}
  unsigned char* operator()(uint32_t i) const {
    uint32_t b = static_cast<uint32_t>((uint64_t{i} * magic_) >> 40);
    return buffers_[b] + static_cast<size_t>(i - b * perBuffer_) * length_;
  }

 private:
  unsigned char* const* buffers_;
  uint32_t perBuffer_;
  uint16_t length_;
  uint64_t magic_;
};

}  // namespace

// The merge table at the start of the first buffer; the same bytes are parked at the end
// of the temporary file while a range resort needs all of memory.
struct KoSort::MergeHeader {
  uint16_t runCount;
  uint16_t active;      // runs still holding records, ordered by their current record
  uint32_t capacity;    // memory slots
  uint32_t sliceSize;
  uint32_t headerSlots;
  uint32_t runKey;      // the start key the runs were sorted with, which a full read merges by
  uint32_t fromKey;     // the merge compares as the runs were sorted
  uint32_t rangeKey;    // first key of the last range resort
  uint32_t pending;     // the first run's current record was handed out, not yet passed
};

// Positions are record numbers in the temporary file; ends are exclusive.
struct KoSort::Run {
  uint32_t first;
  uint32_t end;
  uint32_t next;   // next record to bring into the slice
  uint32_t limit;  // reading stops here: the run's end, or its range end
  uint32_t sliceStart;
  uint32_t sliceCount;
  uint32_t sliceIndex;
  uint32_t rangeStart;
  uint32_t rangeEnd;

  uint32_t current() const { return next - sliceCount + sliceIndex; }
};

KoSort::KoSort(uint16_t recordLength) {
  fileName_[0] = '\0';
  setRecordLength(recordLength);
}

// The temporary file goes with its handle (see ensureFile): nothing is deleted by name,
// which by now may be another process's file.
KoSort::~KoSort() {
  if (file_) (void)bosFileClose(file_);  // a destructor has no caller to tell
  if (!(flags_ & FlagCallerBuffer))
    for (uint16_t i = 0; i < bufferCount_; ++i) ramFree64K(buffers_[i]);
  if (flags_ & FlagSpilled) ramFree(previous_);
}

void KoSort::setRecordLength(uint16_t length) {
  recordLength_ = length;
  perBuffer_ = length ? (length == 1 ? 65535u : 65536u / length) : 0;
  if (perBuffer_) slotMagic_ = reciprocal(perBuffer_);
}

KoStatus KoSort::addKey(uint16_t type, uint32_t offset, uint16_t length) {
  if (keyCount_ >= kMaxKeys) return fail(kMsgTooManyKeys);
  keys_[keyCount_++] = Key{type, offset, length, nullptr, nullptr};
  flags_ |= FlagKeyAdded;
  return KoStatusOk;
}

void KoSort::setKeyCompare(uint32_t key, KoSortCompareProc proc, void* context) {
  if (key >= keyCount_) return;
  keys_[key].proc = proc;
  keys_[key].context = context;
}

// A caller's array can hold more slots than the reciprocal divides exactly.
unsigned char* KoSort::slot(uint32_t i) const {
  if (bufferCount_ <= 1) return buffers_[0] + static_cast<size_t>(i) * recordLength_;
  return Buffers(buffers_, perBuffer_, recordLength_, slotMagic_)(i);
}

int KoSort::compareKey(const Key& key, const unsigned char* a, const unsigned char* b) const {
  return keyOrder(key, a, b);
}

int KoSort::compareRecords(const unsigned char* a, const unsigned char* b, uint32_t fromKey) const {
  return recordOrder(keys_, keyCount_, a, b, fromKey);
}

uint32_t KoSort::equalKeyCount(const unsigned char* a, const unsigned char* b, uint32_t limit) const {
  if (limit > keyCount_) limit = keyCount_;
  uint32_t count = 0;
  for (; count < limit; ++count) {
    const Key& key = keys_[count];
    bool equal;
    if (key.type & (KeyObject | KeyText | KeyClient)) {  // equal by their compare, not by their bytes
      equal = compareKey(key, a, b) == 0;
    } else {
      equal = std::memcmp(a + key.offset, b + key.offset, key.length) == 0;
    }
    if (!equal) break;
  }
  return count;
}

KoStatus KoSort::sortSlots(uint32_t lo, uint32_t hi, uint32_t fromKey) {
  if (hi <= lo) return KoStatusOk;
  // The keys are copied into the order, where the swaps of record bytes cannot touch them.
  auto order = [keys = keys_, keyCount = keyCount_, fromKey](const unsigned char* a, const unsigned char* b)
                   __attribute__((always_inline)) { return recordOrder(keys, keyCount, a, b, fromKey); };
  bool sorted = bufferCount_ <= 1
                    ? recordsort::quicksort(recordsort::OneBuffer(buffers_[0], recordLength_), order, recordLength_, lo, hi)
                    : recordsort::quicksort(Buffers(buffers_, perBuffer_, recordLength_, slotMagic_), order,
                                            recordLength_, lo, hi);
  return sorted ? KoStatusOk : fail(kMsgQuicksortOverflow);
}

KoStatus KoSort::nextSlot(void** out) {
  *out = nullptr;
  // A caller's array cannot grow, and the table of a spilled sort that is being read
  // lives in the slots new records would take.
  if ((flags_ & FlagCallerBuffer) || recordLength_ == 0 || (flags_ & (FlagSpilled | FlagSorted)) ==
                                                               (FlagSpilled | FlagSorted))
    return fail(kMsgInvalidParameter);
  uint32_t i = slotsUsed_;
  if (i >= static_cast<uint32_t>(bufferCount_) * perBuffer_) {
    flags_ |= FlagOwnsBuffers;
    unsigned char* buffer = nullptr;
    if (!(flags_ & FlagSpilled) && bufferCount_ < kMaxBuffers && (bufferCount_ < 2 || ramIsAllocOK()))
      buffer = static_cast<unsigned char*>(ramAlloc64K());
    if (buffer) {
      buffers_[bufferCount_++] = buffer;
    } else {
      if (bufferCount_ < 2) return KoStatusFailed;  // the allocator raised the memory error
      if (spill()) return KoStatusFailed;
      i = 0;
    }
  }
  flags_ &= ~FlagSorted;
  slotsUsed_ = i + 1;
  ++total_;
  *out = slot(i);
  return KoStatusOk;
}

KoStatus KoSort::addRecord(const void* record) {
  void* to;
  if (nextSlot(&to)) return KoStatusFailed;
  std::memcpy(to, record, recordLength_);
  return KoStatusOk;
}

void KoSort::setBuf(uint32_t count, void* buffer) {
  if (!(flags_ & FlagCallerBuffer))
    for (uint16_t i = 0; i < bufferCount_; ++i) ramFree64K(buffers_[i]);
  buffers_[0] = static_cast<unsigned char*>(buffer);
  bufferCount_ = 1;
  perBuffer_ = count ? count : 1;
  slotsUsed_ = total_ = count;
  readPos_ = 0;
  flags_ = (flags_ & FlagSpilled) | FlagCallerBuffer;
}

KoStatus KoSort::sortBuf() {
  if (flags_ & FlagSorted) return KoStatusOk;
  if (slotsUsed_ > 1 && sortSlots(0, slotsUsed_ - 1, startKey_)) return KoStatusFailed;
  flags_ |= FlagSorted;
  readPos_ = 0;
  return KoStatusOk;
}

uint32_t KoSort::runLength(uint32_t run) const {
  return run + 1 == runCount_ ? lastRunRecords_ : static_cast<uint32_t>(bufferCount_) * perBuffer_;
}

// The handle lives as long as the sort: the file is opened to go with it, so that no run
// outlives the process, even one that is killed.
KoStatus KoSort::ensureFile() {
  if (file_) return KoStatusOk;
  if (bosFileOpen(fileName_, kBosOpenTemporary | kBosOpenReadWrite | kBosOpenDeleteOnClose, &file_)) {
    file_ = 0;
    fileName_[0] = '\0';
    return KoStatusFailed;
  }
  return KoStatusOk;
}

// Moves count slots from firstSlot on to or from the file at record number record, one
// piece per buffer.
KoStatus KoSort::writeSlots(uint32_t firstSlot, uint64_t record, uint32_t count) {
  if ((record + count) * recordLength_ > kMaxFileBytes) return fail(kMsgIoError);
  while (count) {
    uint32_t inBuffer = perBuffer_ - firstSlot % perBuffer_;
    uint32_t piece = count < inBuffer ? count : inBuffer;
    uint32_t bytes = piece * recordLength_;
    if (bosFileWriteAt(file_, static_cast<uint32_t>(record * recordLength_), slot(firstSlot), bytes))
      return KoStatusFailed;
    firstSlot += piece;
    record += piece;
    count -= piece;
  }
  return KoStatusOk;
}

KoStatus KoSort::readSlots(uint32_t firstSlot, uint64_t record, uint32_t count) {
  if ((record + count) * recordLength_ > kMaxFileBytes) return fail(kMsgIoError);
  while (count) {
    uint32_t inBuffer = perBuffer_ - firstSlot % perBuffer_;
    uint32_t piece = count < inBuffer ? count : inBuffer;
    uint32_t bytes = piece * recordLength_;
    uint32_t got = 0;
    if (bosFileReadAt(file_, static_cast<uint32_t>(record * recordLength_), slot(firstSlot), bytes, &got))
      return KoStatusFailed;
    if (got != bytes) return fail(kMsgIoError);
    firstSlot += piece;
    record += piece;
    count -= piece;
  }
  return KoStatusOk;
}

KoStatus KoSort::readRecord(uint64_t record, void* into) {
  uint32_t got = 0;
  if (bosFileReadAt(file_, static_cast<uint32_t>(record * recordLength_), into, recordLength_, &got))
    return KoStatusFailed;
  return got == recordLength_ ? KoStatusOk : fail(kMsgIoError);
}

KoStatus KoSort::spill() {
  uint32_t capacity = static_cast<uint32_t>(bufferCount_) * perBuffer_;
  if (runCount_ == 0xFFFF) return fail(kMsgNoMemoryForCommand);
  if (sortSlots(0, slotsUsed_ - 1, startKey_)) return KoStatusFailed;
  if (ensureFile()) return KoStatusFailed;
  if (writeSlots(0, uint64_t{runCount_} * capacity, capacity)) return KoStatusFailed;
  ++runCount_;
  flags_ |= FlagSpilled;
  return KoStatusOk;
}

void KoSort::restartReading() {
  readPos_ = 0;
  flags_ &= ~(FlagEndReached | FlagHavePrevious | FlagRangeMode);
}

KoStatus KoSort::finish() {
  if (slotsUsed_ > 1 && sortSlots(0, slotsUsed_ - 1, startKey_)) return KoStatusFailed;
  if (flags_ & FlagSpilled) {
    uint32_t capacity = static_cast<uint32_t>(bufferCount_) * perBuffer_;
    if (slotsUsed_) {
      if (runCount_ == 0xFFFF) return fail(kMsgNoMemoryForCommand);
      if (writeSlots(0, uint64_t{runCount_} * capacity, slotsUsed_)) return KoStatusFailed;
      ++runCount_;
      lastRunRecords_ = slotsUsed_;
      slotsUsed_ = 0;
    }
    if (!previous_ && !(previous_ = static_cast<unsigned char*>(ramAlloc(recordLength_)))) return KoStatusFailed;
    if (setUpMerge()) return KoStatusFailed;
  }
  flags_ |= FlagSorted;
  restartReading();
  return KoStatusOk;
}

KoSort::MergeHeader* KoSort::header() const { return reinterpret_cast<MergeHeader*>(merge_); }

KoSort::Run* KoSort::runs() const { return reinterpret_cast<Run*>(merge_ + sizeof(MergeHeader)); }

// Every run needs at least one slot of its own beside the table; with fewer slots (very
// long records, little memory) the runs cannot be merged here.
KoStatus KoSort::setUpMerge() {
  uint32_t capacity = static_cast<uint32_t>(bufferCount_) * perBuffer_;
  uint32_t tableBytes = static_cast<uint32_t>(sizeof(MergeHeader) + runCount_ * sizeof(Run));
  uint32_t headerSlots = (tableBytes + recordLength_ - 1) / recordLength_;
  if (headerSlots > perBuffer_ || headerSlots + runCount_ > capacity) return fail(kMsgNoMemoryForCommand);
  merge_ = buffers_[0];
  MergeHeader* h = header();
  h->runCount = runCount_;
  h->capacity = capacity;
  h->headerSlots = headerSlots;
  h->sliceSize = (capacity - headerSlots) / runCount_;
  h->runKey = startKey_;
  h->rangeKey = startKey_;
  Run* r = runs();
  for (uint32_t i = 0; i < runCount_; ++i) {
    r[i].first = r[i].next = r[i].rangeStart = r[i].rangeEnd = i * capacity;
    r[i].end = r[i].first + runLength(i);
    r[i].sliceStart = headerSlots + i * h->sliceSize;
  }
  return restartMerge(startKey_, false);
}

KoStatus KoSort::loadSlice(Run& run) {
  uint32_t left = run.limit > run.next ? run.limit - run.next : 0;
  uint32_t n = left < header()->sliceSize ? left : header()->sliceSize;
  if (n && readSlots(run.sliceStart, run.next, n)) return KoStatusFailed;
  run.next += n;
  run.sliceCount = n;
  run.sliceIndex = 0;
  return KoStatusOk;
}

// Reloads every run's slice from its next position and orders the runs. Range mode stops
// each run at its range end.
KoStatus KoSort::restartMerge(uint32_t fromKey, bool rangeMode) {
  MergeHeader* h = header();
  Run* r = runs();
  h->fromKey = fromKey;
  h->pending = 0;
  for (uint32_t i = 0; i < h->runCount; ++i) {
    r[i].limit = rangeMode ? r[i].rangeEnd : r[i].end;
    r[i].sliceCount = r[i].sliceIndex = 0;
  }
  for (uint32_t i = 0; i < h->runCount; ++i) {
    if (loadSlice(r[i])) {
      h->active = 0;  // nothing half-loaded is merged
      return KoStatusFailed;
    }
  }
  if (rangeMode) {
    flags_ |= FlagRangeMode;
  } else {
    flags_ &= ~FlagRangeMode;
  }
  orderRuns();
  return KoStatusOk;
}

int KoSort::compareRuns(const Run& a, const Run& b) const {
  return compareRecords(slot(a.sliceStart + a.sliceIndex), slot(b.sliceStart + b.sliceIndex), header()->fromKey);
}

// Runs with records first, ordered by their current record; exhausted runs after them.
void KoSort::orderRuns() {
  MergeHeader* h = header();
  Run* r = runs();
  uint32_t active = 0;
  for (uint32_t i = 0; i < h->runCount; ++i) {
    if (r[i].sliceIndex >= r[i].sliceCount) continue;
    Run run = r[i];
    r[i] = r[active];
    uint32_t j = active++;
    while (j > 0 && compareRuns(r[j - 1], run) > 0) {
      r[j] = r[j - 1];
      --j;
    }
    r[j] = run;
  }
  h->active = static_cast<uint16_t>(active);
  flags_ &= ~FlagKeyAdded;
}

// The first run moved on: put it back among the others, after those equal to it, or
// behind them all when it is exhausted.
void KoSort::placeFirstRun() {
  MergeHeader* h = header();
  Run* r = runs();
  Run first = r[0];
  uint32_t place;
  if (first.sliceIndex >= first.sliceCount) {
    place = h->active - 1;
    --h->active;
  } else {
    uint32_t lo = 1, hi = h->active;
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      if (compareRuns(r[mid], first) <= 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    place = lo - 1;
  }
  if (place) std::memmove(static_cast<void*>(r), r + 1, place * sizeof(Run));
  r[place] = first;
}

// A run passes its record at the start of the following read: refilling its slice earlier
// would overwrite the record just handed out.
KoStatus KoSort::mergeNext(void** record) {
  *record = nullptr;
  MergeHeader* h = header();
  if (h->pending) {
    Run& first = runs()[0];
    h->pending = 0;
    if (++first.sliceIndex == first.sliceCount && loadSlice(first)) {
      --first.sliceIndex;
      h->pending = 1;
      return KoStatusFailed;
    }
    placeFirstRun();
  }
  if (flags_ & FlagKeyAdded) orderRuns();
  if (h->active == 0) return KoStatusOk;
  const Run& first = runs()[0];
  *record = slot(first.sliceStart + first.sliceIndex);
  h->pending = 1;
  return KoStatusOk;
}

void KoSort::remember(void* record) {
  if (flags_ & FlagSpilled) {
    std::memcpy(previous_, record, recordLength_);
  } else {
    previous_ = static_cast<unsigned char*>(record);
  }
  flags_ |= FlagHavePrevious;
}

KoStatus KoSort::readNext(void** record) {
  *record = nullptr;
  if (!(flags_ & FlagSorted) && finish()) return KoStatusFailed;
  if (flags_ & FlagSpilled) {
    if (mergeNext(record)) return KoStatusFailed;
  } else if (readPos_ < total_) {
    *record = slot(readPos_);
  }
  if (*record) {
    ++readPos_;
  } else {
    flags_ |= FlagEndReached;
  }
  return KoStatusOk;
}

KoStatus KoSort::getSorted(void** record) {
  if (readNext(record)) return KoStatusFailed;
  if (*record) remember(*record);
  return KoStatusOk;
}

KoStatus KoSort::getSortedWithCompare(void** record, uint32_t* equalKeys) {
  *equalKeys = 0;
  bool hadPrevious = (flags_ & FlagHavePrevious) != 0;
  if (readNext(record)) return KoStatusFailed;
  if (!*record) return KoStatusOk;
  if (hadPrevious) *equalKeys = equalKeyCount(static_cast<unsigned char*>(*record), previous_, keyCount_);
  remember(*record);
  return KoStatusOk;
}

KoStatus KoSort::getFirstRecord(void** record) {
  *record = nullptr;
  if (!(flags_ & FlagSorted)) {
    if (finish()) return KoStatusFailed;
  } else {
    restartReading();
    if (flags_ & FlagSpilled) {
      // By the key the runs were sorted with: a range resort has set the start key back to 0.
      for (uint32_t i = 0; i < runCount_; ++i) runs()[i].next = runs()[i].first;
      if (restartMerge(header()->runKey, false)) return KoStatusFailed;
    }
  }
  return getSorted(record);
}

KoStatus KoSort::getFirstRecordWithKey(const void* keyRecord, void** record) {
  *record = nullptr;
  if (!(flags_ & FlagSorted) && finish()) return KoStatusFailed;
  flags_ &= ~(FlagEndReached | FlagHavePrevious);
  const auto* key = static_cast<const unsigned char*>(keyRecord);
  if (!(flags_ & FlagSpilled)) {
    uint32_t lo = 0, hi = total_;
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      if (compareRecords(slot(mid), key, startKey_) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    readPos_ = lo;
    if (lo < total_ && compareRecords(slot(lo), key, startKey_) == 0) {
      *record = slot(lo);
      readPos_ = lo + 1;
      remember(*record);
    }
    return KoStatusOk;
  }
  // The key may lie in a slice: keep it in the last slot while the runs are searched with
  // the previous-record copy as the place to read into, then in that copy.
  MergeHeader* h = header();
  unsigned char* probe = slot(h->capacity - 1);
  std::memmove(probe, key, recordLength_);
  Run* r = runs();
  readPos_ = 0;
  for (uint32_t i = 0; i < h->runCount; ++i) {
    uint32_t lo = r[i].first, hi = r[i].end;
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      if (readRecord(mid, previous_)) {
        flags_ &= ~FlagSorted;  // the merge is rebuilt on the next read
        return KoStatusFailed;
      }
      if (compareRecords(previous_, probe, startKey_) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    r[i].next = lo;
    readPos_ += lo - r[i].first;
  }
  std::memcpy(previous_, probe, recordLength_);
  if (restartMerge(h->runKey, false)) {
    flags_ &= ~FlagSorted;
    return KoStatusFailed;
  }
  void* first;
  if (mergeNext(&first)) return KoStatusFailed;
  if (first && compareRecords(static_cast<unsigned char*>(first), previous_, startKey_) == 0) {
    *record = first;
    ++readPos_;
    remember(first);
  } else {
    h->pending = 0;  // not handed out: the next read returns it
  }
  return KoStatusOk;
}

KoStatus KoSort::reSort() {
  if (!(flags_ & FlagSorted)) return finish();
  if (!(flags_ & FlagSpilled)) {
    if (total_ > 1 && sortSlots(0, total_ - 1, startKey_)) return KoStatusFailed;
    restartReading();
    return KoStatusOk;
  }
  // Every run goes through all of memory, the merge table included; it is built again.
  flags_ &= ~FlagSorted;
  uint32_t capacity = static_cast<uint32_t>(bufferCount_) * perBuffer_;
  for (uint32_t i = 0; i < runCount_; ++i) {
    uint32_t n = runLength(i);
    uint64_t at = uint64_t{i} * capacity;
    if (readSlots(0, at, n) || sortSlots(0, n - 1, startKey_) || writeSlots(0, at, n)) return KoStatusFailed;
  }
  if (setUpMerge()) return KoStatusFailed;
  flags_ |= FlagSorted;
  restartReading();
  return KoStatusOk;
}

void KoSort::startResortRange() {
  if ((flags_ & (FlagSpilled | FlagSorted)) != (FlagSpilled | FlagSorted)) {
    rangeStart_ = (flags_ & FlagHavePrevious) && readPos_ ? readPos_ - 1 : readPos_;
    rangeEnd_ = rangeStart_;
    return;
  }
  // The first run's current record is the last one handed out while it is pending, the
  // next to come otherwise: either way where the range starts.
  uint32_t start = 0;
  Run* r = runs();
  for (uint32_t i = 0; i < runCount_; ++i) {
    r[i].rangeStart = r[i].rangeEnd = r[i].current();
    start += r[i].rangeStart - r[i].first;
  }
  rangeStart_ = rangeEnd_ = start;
  header()->rangeKey = header()->runKey;  // a new range is in the order of the whole sort
}

// Whether reading has reached the end cannot be told from the position: the last record
// may just have opened a new group. Only a read that came back empty says so.
void KoSort::endResortRange() {
  if ((flags_ & (FlagSpilled | FlagSorted)) != (FlagSpilled | FlagSorted)) {
    uint32_t end = (flags_ & FlagEndReached) ? total_ : (readPos_ ? readPos_ - 1 : 0);
    rangeEnd_ = end > rangeStart_ ? end : rangeStart_;
    return;
  }
  uint32_t count = 0;
  Run* r = runs();
  for (uint32_t i = 0; i < runCount_; ++i) {
    uint32_t end = r[i].current();
    r[i].rangeEnd = end > r[i].rangeStart ? end : r[i].rangeStart;
    count += r[i].rangeEnd - r[i].rangeStart;
  }
  rangeEnd_ = rangeStart_ + count;
}

void KoSort::sortRangeInMemory(uint32_t from, uint32_t to, uint32_t fromKey, uint32_t whole, KoStatus* status) {
  if (to - from < 2) return;
  if (fromKey == 0 || whole) {
    if (sortSlots(from, to - 1, fromKey)) *status = KoStatusFailed;
    return;
  }
  uint32_t lead = fromKey < keyCount_ ? fromKey : keyCount_;
  uint32_t i = from;
  while (i < to && !*status) {
    uint32_t j = i + 1;
    while (j < to && equalKeyCount(slot(j - 1), slot(j), lead) == lead) ++j;
    if (j - i >= 2 && sortSlots(i, j - 1, fromKey)) *status = KoStatusFailed;
    i = j;
  }
}

// Each run holds its part of the range as consecutive records. Parts are sorted through
// all of memory, so the merge table waits at the end of the temporary file meanwhile.
// Reading the range merges with the comparison the parts were sorted with.
KoStatus KoSort::sortRunsPart(uint32_t fromKey, uint32_t whole) {
  MergeHeader* h = header();
  uint32_t tableBytes = static_cast<uint32_t>(sizeof(MergeHeader) + runCount_ * sizeof(Run));
  uint64_t parkRecord = uint64_t{runCount_} * h->capacity;
  uint64_t park = parkRecord * recordLength_;
  if (park + tableBytes > kMaxFileBytes) return fail(kMsgIoError);
  // Groups resorted inside keep the order of the runs between them.
  h->rangeKey = whole || fromKey == 0 ? fromKey : h->runKey;
  if (bosFileWriteAt(file_, static_cast<uint32_t>(park), merge_, tableBytes)) return KoStatusFailed;
  flags_ &= ~FlagSorted;  // until the table is back
  KoStatus status = KoStatusOk;
  for (uint32_t i = 0; i < runCount_ && !status; ++i) {
    Run run;
    uint32_t got = 0;
    if (bosFileReadAt(file_, static_cast<uint32_t>(park + sizeof(MergeHeader) + i * sizeof(Run)), &run, sizeof run, &got))
      return KoStatusFailed;
    if (got != sizeof run) return fail(kMsgIoError);
    uint32_t n = run.rangeEnd - run.rangeStart;
    if (n < 2) continue;
    if (readSlots(0, run.rangeStart, n)) return KoStatusFailed;
    sortRangeInMemory(0, n, fromKey, whole, &status);
    if (status || writeSlots(0, run.rangeStart, n)) return KoStatusFailed;
  }
  uint32_t got = 0;
  if (bosFileReadAt(file_, static_cast<uint32_t>(park), merge_, tableBytes, &got)) return KoStatusFailed;
  if (got != tableBytes) return fail(kMsgIoError);
  flags_ |= FlagSorted;
  Run* r = runs();
  for (uint32_t i = 0; i < runCount_; ++i) r[i].next = r[i].rangeStart;
  flags_ &= ~(FlagEndReached | FlagHavePrevious);
  readPos_ = rangeStart_;
  return restartMerge(h->rangeKey, true);
}

KoStatus KoSort::resortRange(uint32_t fromKey, uint32_t whole) {
  if (!(flags_ & FlagSorted) && finish()) return KoStatusFailed;
  KoStatus status = KoStatusOk;
  if (rangeEnd_ - rangeStart_ >= 2) {
    if (flags_ & FlagSpilled) {
      status = sortRunsPart(fromKey, whole);
    } else {
      sortRangeInMemory(rangeStart_, rangeEnd_, fromKey, whole, &status);
    }
  }
  startKey_ = 0;
  return status;
}

KoStatus KoSort::getFirstRecordInRange(void** record) {
  *record = nullptr;
  if (!(flags_ & FlagSorted) && finish()) return KoStatusFailed;
  flags_ &= ~(FlagEndReached | FlagHavePrevious);
  readPos_ = rangeStart_;
  if (rangeEnd_ <= rangeStart_) return KoStatusOk;
  if (!(flags_ & FlagSpilled)) {
    *record = slot(rangeStart_);
  } else {
    Run* r = runs();
    for (uint32_t i = 0; i < runCount_; ++i) r[i].next = r[i].rangeStart;
    if (restartMerge(header()->rangeKey, true) || mergeNext(record)) return KoStatusFailed;
    if (!*record) return KoStatusOk;
  }
  ++readPos_;
  remember(*record);
  return KoStatusOk;
}

// After the range, reading goes on with the record that followed it, in the order of the
// whole sort.
KoStatus KoSort::getNextRecordInRange(void** record) {
  *record = nullptr;
  if (readPos_ >= rangeEnd_) {
    if ((flags_ & FlagRangeMode) && (flags_ & FlagSorted)) {
      Run* r = runs();
      for (uint32_t i = 0; i < runCount_; ++i) r[i].next = r[i].rangeEnd;
      return restartMerge(header()->runKey, false);
    }
    return KoStatusOk;
  }
  if (!(flags_ & FlagSpilled)) {
    *record = slot(readPos_);
  } else if (mergeNext(record)) {
    return KoStatusFailed;
  }
  if (*record) {
    ++readPos_;
    remember(*record);
  }
  return KoStatusOk;
}
