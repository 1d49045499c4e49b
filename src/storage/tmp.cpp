// Allocation of temporary-file space: blocks handed out from the end of the space or, first
// fit, from the free list of blocks given back; freed neighbours merge and a free tail
// lowers the end again.
#include "ko/kotmpfil.h"

#include "ko/koerror.h"

namespace {

// A remainder this small is not worth a free-list entry.
constexpr uint32_t kSmallestFreeBlock = 256;

TmpSpace* blockAt(const KoSortedArray& list, uint32_t index) { return static_cast<TmpSpace*>(list.getAt(index)); }

}  // namespace

TmpSpace::~TmpSpace() = default;

int16_t TmpSpace::compare(const KoObject* other) const {
  uint32_t theirs = static_cast<const TmpSpace*>(other)->address_;
  if (address_ < theirs) return -1;
  return address_ > theirs ? 1 : 0;
}

uint32_t KoTmpFile::getContiguousSpace(uint32_t size) {
  KoLockGuard hold(lock_);
  uint32_t start = (end_ + 3) & ~3u;
  if (kPageSize - start % kPageSize < size) start = (start / kPageSize + 1) * kPageSize;
  end_ = start + size;
  return start;
}

KoStatus KoTmpFile::tmpFindSpace(uint32_t size, uint32_t* address) {
  KoLockGuard hold(lock_);
  if (startCache()) return KoStatusFailed;
  if (size == kAll) {
    *address = end_;
    end_ = kAll;
    return KoStatusOk;
  }
  for (uint32_t i = 0; i < freeList_.getCount(); ++i) {
    TmpSpace* block = blockAt(freeList_, i);
    if (block->getLength() < size) continue;
    *address = block->getAddress();
    if (block->getLength() - size < kSmallestFreeBlock) {
      freeList_.deleteAtIndex(i);
    } else {
      // Moving the address up keeps the order: the block still ends before the next one.
      block->setAddress(block->getAddress() + size);
      block->setLength(block->getLength() - size);
    }
    return KoStatusOk;
  }
  // Addresses past the space would only fail later, when the block is read or written.
  if (static_cast<uint64_t>(end_) + size > static_cast<uint64_t>(kMaxPages) * kPageSize) {
    errAddError(kMsgTempSpaceFull);
    return KoStatusFailed;
  }
  *address = end_;
  end_ += size;
  return KoStatusOk;
}

void KoTmpFile::tmpFreeSpace(uint32_t address, uint32_t size) {
  KoLockGuard hold(lock_);
  if (size == kAll || static_cast<uint64_t>(address) + size == end_) {
    end_ = address;
    dropFreeBlocksFromEnd();
    mergeFreeBlocks();
    return;
  }
  if (size < kSmallestFreeBlock) return;
  TmpSpace* block = new TmpSpace(address, size);
  if (!block || freeList_.add(block)) {
    delete block;
    KoErrorKeeper::clearLastError();
    return;
  }
  mergeFreeBlocks();
}

// A lowered end must not leave free blocks at or beyond it: they would be handed out
// again by the free list while the end hands out the same addresses.
void KoTmpFile::dropFreeBlocksFromEnd() {
  while (uint32_t count = freeList_.getCount()) {
    TmpSpace* last = blockAt(freeList_, count - 1);
    if (last->getAddress() >= end_) {
      freeList_.deleteAtIndex(count - 1);
      continue;
    }
    if (static_cast<uint64_t>(last->getAddress()) + last->getLength() > end_) last->setLength(end_ - last->getAddress());
    return;
  }
}

void KoTmpFile::mergeFreeBlocks() {
  for (uint32_t i = 0; i + 1 < freeList_.getCount();) {
    TmpSpace* block = blockAt(freeList_, i);
    TmpSpace* next = blockAt(freeList_, i + 1);
    if (static_cast<uint64_t>(block->getAddress()) + block->getLength() == next->getAddress()) {
      block->setLength(block->getLength() + next->getLength());
      freeList_.deleteAtIndex(i + 1);
    } else {
      ++i;
    }
  }
  uint32_t count = freeList_.getCount();
  if (!count) return;
  TmpSpace* last = blockAt(freeList_, count - 1);
  if (static_cast<uint64_t>(last->getAddress()) + last->getLength() == end_) {
    end_ = last->getAddress();
    freeList_.deleteAtIndex(count - 1);
  }
}
