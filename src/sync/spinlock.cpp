// Spinning on lock words: the spin lock of a KoSemaphore, and SemArray, the list of a
// task's locks, whose every operation is bracketed by a lock word of its own.
#include "ko/kosemaph.h"
#include "ko/ram.h"
#include "platform/platform.h"

void KoSemaphore::bosSpinLock() {
  uint32_t attempts = info_->getSpinCount();
  if (attempts == 0) attempts = 1;  // a count of 0 would never try the word at all
  uint32_t sleep = info_->getSpinSleep();
  for (;;) {
    for (uint32_t i = 0; i < attempts; ++i) {
      if (bosMemLock(&spinWord_)) {
        owner_.store(platform::currentThreadId(), std::memory_order_relaxed);
        return;
      }
    }
    koThreadYield(sleep);
  }
}

SemArray::~SemArray() {
  // KoArray's own deleteContents would run the locks' destructors while they still take
  // this array's word to remove themselves: let ours take them out first.
  if (flags_ & FlagOwnsElements) deleteContents();
}

void SemArray::GetSemaphore() {
  // The word is held for a few instructions, so spinning is cheaper than sleeping; but a
  // holder that lost the processor keeps it for a whole time slice, and on a machine with
  // more spinners than processors those would spin through theirs for nothing.
  for (uint32_t attempts = 1; !bosMemLock(&lockWord_); ++attempts)
    if (attempts % 1024 == 0) koThreadYield(0);
}

void SemArray::FreeSemaphore() { bosMemUnLock(&lockWord_); }

KoStatus SemArray::add(KoObject* obj) {
  GetSemaphore();
  KoStatus status = KoArray::addAtIndex(obj, count_);
  FreeSemaphore();
  return status;
}

KoStatus SemArray::addAtIndex(KoObject* obj, uint32_t index) {
  GetSemaphore();
  KoStatus status = KoArray::addAtIndex(obj, index > count_ ? count_ : index);
  FreeSemaphore();
  return status;
}

void SemArray::deleteContents() {
  while (KoObject* obj = removeLast()) delete obj;
}

void SemArray::deleteAtIndex(uint32_t index) {
  GetSemaphore();
  KoObject* obj = nullptr;
  if (index < count_) {
    obj = KoArray::getAt(index);
    KoArray::removeAtIndex(index);
  }
  FreeSemaphore();
  delete obj;
}

void SemArray::removeAtIndex(uint32_t index) {
  GetSemaphore();
  if (index < count_) KoArray::removeAtIndex(index);
  FreeSemaphore();
}

uint32_t SemArray::getCount() {
  GetSemaphore();
  uint32_t n = count_;
  FreeSemaphore();
  return n;
}

KoObject* SemArray::getAt(uint32_t index) {
  GetSemaphore();
  KoObject* obj = index < count_ ? KoArray::getAt(index) : nullptr;
  FreeSemaphore();
  return obj;
}

uint16_t SemArray::removeObject(const KoObject* obj) {
  GetSemaphore();
  uint16_t found = 0;
  for (uint32_t i = count_; i-- > 0;) {
    if (slots_[i] == obj) {
      KoArray::removeAtIndex(i);
      found = 1;
      break;
    }
  }
  FreeSemaphore();
  return found;
}

KoObject* SemArray::removeLast() {
  GetSemaphore();
  KoObject* obj = nullptr;
  if (count_) {
    obj = KoArray::getAt(count_ - 1);
    --count_;
  }
  FreeSemaphore();
  return obj;
}
