#include "ko/koarray.h"

#include <cstring>

#include "frame/callpoints.h"
#include "ko/koerror.h"
#include "ko/ram.h"

KoArray::~KoArray() {
  if (flags_ & FlagOwnsElements) deleteContents();
  if (flags_ & FlagOwnsSlots) ramFree(slots_);
}

KoStatus KoArray::setInitialSize(uint16_t n) {
  void** slots = static_cast<void**>(ramAllocZ(static_cast<uint32_t>(n) * kWord));
  if (!slots) return KoStatusFailed;
  if (flags_ & FlagOwnsSlots) ramFree(slots_);
  slots_ = slots;
  capacity_ = n;
  flags_ |= FlagOwnsSlots;
  return KoStatusOk;
}

KoStatus KoArray::increaseSize(uint32_t increment, bool keep) {
  uint32_t capacity = increment ? capacity_ + increment : capacity_ * 2;
  if (capacity == 0) capacity = 1;  // doubling an empty array still makes room for one
  if (capacity < capacity_ || capacity > kRamMaxRequest / kWord) {
    koRecordMemoryError();
    return KoStatusFailed;
  }
  const uint32_t bytes = capacity * static_cast<uint32_t>(kWord);
  if (keep && slots_ && (flags_ & FlagOwnsSlots)) {
    // Grown in place where the allocator can (a large slot array is a region of its own
    // that grows without being copied), so a long run of adds with the fixed step copies
    // the slots a logarithmic number of times rather than once every step. The new slots
    // come zeroed; on failure the array keeps its slots.
    if (ramResizeZ(&slots_, bytes)) return KoStatusFailed;
    capacity_ = capacity;
    return KoStatusOk;
  }
  void** slots = static_cast<void**>(ramAllocZ(bytes));
  if (!keep) {
    if (flags_ & FlagOwnsSlots) ramFree(slots_);
    slots_ = slots;
    capacity_ = slots ? capacity : 0;
    if (!slots) {
      count_ = 0;
      return KoStatusFailed;
    }
    flags_ |= FlagOwnsSlots;
    return KoStatusOk;
  }
  if (!slots) return KoStatusFailed;
  if (capacity_) std::memcpy(slots, slots_, capacity_ * kWord);
  if (flags_ & FlagOwnsSlots) ramFree(slots_);
  slots_ = slots;
  capacity_ = capacity;
  flags_ |= FlagOwnsSlots;
  return KoStatusOk;
}

KoStatus KoArray::addSlotAtIndex(void* value, uint32_t index) {
  if (index > count_) {
    // A place past the end would leave a gap of slots that were never set (and write past
    // the slot array when it is full).
    errAddError(kMsgInvalidParameter);
    return KoStatusFailed;
  }
  if (count_ == capacity_ && increaseSize(growth_, true)) return KoStatusFailed;
  for (uint32_t i = count_; i > index; --i) slots_[i] = slots_[i - 1];
  slots_[index] = value;
  ++count_;
  return KoStatusOk;
}

KoStatus KoArray::addAtIndex(KoObject* obj, uint32_t index) { return addSlotAtIndex(obj, index); }

void KoArray::removeAtIndex(uint32_t index) {
  for (uint32_t i = index + 1; i < count_; ++i) slots_[i - 1] = slots_[i];
  --count_;
}

void KoArray::deleteAtIndex(uint32_t index) {
  delete static_cast<KoObject*>(slots_[index]);
  removeAtIndex(index);
}

void KoArray::deleteContents() {
  uint32_t n = (flags_ & FlagClearAll) ? capacity_ : count_;
  for (uint32_t i = 0; i < n; ++i) {
    delete static_cast<KoObject*>(slots_[i]);
    slots_[i] = nullptr;
  }
  count_ = 0;
}

uint16_t KoArray::doesExist(const KoObject* obj) const {
  for (uint32_t i = 0; i < count_; ++i)
    if (slots_[i] == obj) return 1;
  return 0;
}

KoStatus KoArray::shrink(uint32_t n) {
  KoStatus status = KoStatusOk;
  if (n == 0 && (flags_ & FlagOwnsSlots)) {
    ramFree(slots_);
    slots_ = nullptr;
  } else if (n > 0 && (flags_ & FlagOwnsSlots)) {
    status = ramResize(&slots_, n * static_cast<uint32_t>(kWord));
    if (status) return status;  // the array keeps its slots when they cannot be cut
  }
  capacity_ = count_ = n;
  return status;
}

KoArrayPVoid::~KoArrayPVoid() {
  if (flags_ & FlagOwnsElements) deleteContents();
}

void KoArrayPVoid::deleteAtIndex(uint32_t index) {
  ramFree(slots_[index]);
  removeAtIndex(index);
}

void KoArrayPVoid::deleteContents() {
  uint32_t n = (flags_ & FlagClearAll) ? capacity_ : count_;
  for (uint32_t i = 0; i < n; ++i) {
    ramFree(slots_[i]);
    slots_[i] = nullptr;
  }
  count_ = 0;
}
