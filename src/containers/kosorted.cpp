#include "ko/kosorted.h"

#include <cstring>

#include "containers/quicksort.h"
#include "ko/koerror.h"

namespace {

// Binary search over count elements; order(i) is negative, 0 or positive as the sought item
// sorts before, equal to or after element i. Returns 1 with the index of an equal element,
// or 0 with the insertion point.
template <typename Order>
uint32_t binarySearch(uint32_t count, uint32_t& index, Order order) {
  index = 0;
  // Settling "before element 0" first keeps the unsigned upper bound from dropping below
  // zero in the loop.
  if (count == 0 || order(0) < 0) return 0;
  uint32_t low = 0;
  uint32_t high = count - 1;
  while (low <= high) {
    uint32_t middle = low + (high - low) / 2;
    int16_t result = order(middle);
    if (result == 0) {
      index = middle;
      return 1;
    }
    if (result > 0) {
      low = middle + 1;
    } else {
      // Only a compare that answers differently for element 0 the second time gets here
      // with middle 0; the item then goes first instead of wrapping the bound.
      if (middle == 0) break;
      high = middle - 1;
    }
  }
  // low is the last middle, plus one when the last result was "after".
  index = low;
  return 0;
}

}  // namespace

KoSortedArray::~KoSortedArray() = default;

uint32_t KoSortedArray::findIndexOf(const KoObject* obj, uint32_t& index) const {
  return binarySearch(count_, index, [&](uint32_t i) { return obj->compare(getAt(i)); });
}

uint32_t KoSortedArray::findIndexOfLastKey(const KoObject* obj, uint32_t index) const {
  while (index + 1 < count_ && obj->compare(getAt(index + 1)) == 0) ++index;
  return index;
}

KoStatus KoSortedArray::add(KoObject* obj) {
  if (count_ == 0 || orderFlags_) return addAtIndex(obj, count_);
  uint32_t index;
  if (findIndexOf(obj, index)) index = findIndexOfLastKey(obj, index) + 1;
  return addAtIndex(obj, index);
}

uint32_t KoSortedArray::seqFindIndexOf(const KoObject* obj, uint32_t& index) const {
  for (uint32_t i = 0; i < count_; ++i) {
    if (getAt(i)->compare(obj) == 0) {
      index = i;
      return 1;
    }
  }
  return 0;
}

void KoSortedArray::dropDuplicates(bool destroy) {
  uint32_t i = 1;
  while (i < count_) {
    if (getAt(i - 1)->compare(getAt(i)) != 0) {
      ++i;
    } else if (destroy) {
      deleteAtIndex(i);
    } else {
      removeAtIndex(i);
    }
  }
}

// The slots are pointer-sized records ordered by their objects' compare, as the record
// sort orders records with an object key.
KoStatus KoSortedArray::realResort() {
  if (count_ < 2) return KoStatusOk;
  auto order = [](const unsigned char* a, const unsigned char* b) {
    const KoObject* x;
    const KoObject* y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    int16_t r = x->compare(y);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  };
  constexpr uint16_t kSlot = static_cast<uint16_t>(sizeof(void*));
  if (recordsort::quicksort(recordsort::OneBuffer(reinterpret_cast<unsigned char*>(slots_), kSlot), order, kSlot, 0,
                            count_ - 1))
    return KoStatusOk;
  errAddError(kMsgQuicksortOverflow);
  return KoStatusFailed;
}

void KoSortedArray::deleteDuplicates() { dropDuplicates(true); }

void KoSortedArray::removeDuplicates() { dropDuplicates(false); }

KoSortedArrayU32::~KoSortedArrayU32() = default;

namespace {

int16_t compareU32(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

uint32_t KoSortedArrayU32::findIndexOf(uint32_t value, uint32_t& index) const {
  return binarySearch(count_, index, [&](uint32_t i) { return compareU32(value, getAt(i)); });
}

uint32_t KoSortedArrayU32::findIndexOfLastKey(uint32_t value, uint32_t index) const {
  while (index + 1 < count_ && getAt(index + 1) == value) ++index;
  return index;
}

KoStatus KoSortedArrayU32::add(uint32_t value) {
  if (count_ == 0) return addAtIndex(value, count_);
  uint32_t index;
  if (findIndexOf(value, index)) index = findIndexOfLastKey(value, index) + 1;
  return addAtIndex(value, index);
}
