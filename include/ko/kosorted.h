// Arrays that keep their elements in ascending order as they are added and find them by
// binary search: KoSortedArray orders objects by their virtual compare, KoSortedArrayU32
// orders unsigned 32-bit numbers. Equal elements stay in the order in which they were added.
//
// Threads: a sorted array belongs to one thread at a time; none locks.
#ifndef KO_KOSORTED_H
#define KO_KOSORTED_H

#include "ko/koarray.h"

class KO_API KoSortedArray : public KoArray {
 public:
  // While either order flag is set, add appends at the end and the array keeps the order of
  // addition instead of the sort order (the error list keeps its records this way).
  enum : uint32_t {
    OrderFlagUnsorted = 1u << 0,
    OrderFlagKeepAddOrder = 1u << 1,
  };

  KoSortedArray() = default;
  ~KoSortedArray() override;

  // Inserts obj after every element equal to it. obj must not be null (its compare orders
  // it). Fails, leaving the array unchanged, when the array cannot grow.
  KoStatus add(KoObject* obj);
  // Binary search by obj->compare(element). Found (1): index is that of an equal element,
  // any one of a run of equals. Not found (0): index is where obj would be inserted.
  uint32_t findIndexOf(const KoObject* obj, uint32_t& index) const;
  // Linear search from the start for the first element whose compare with obj is 0; index is
  // left alone when there is none. Works in either order, sorted or not.
  uint32_t seqFindIndexOf(const KoObject* obj, uint32_t& index) const;
  // Keep the first of each run of equal neighbours. deleteDuplicates destroys the others;
  // removeDuplicates only takes them out, and the caller owns them from then on.
  void deleteDuplicates();
  void removeDuplicates();

  uint32_t getOrderFlags() const { return orderFlags_; }

 protected:
  // Index of the last element of the run of elements equal to obj that contains index.
  uint32_t findIndexOfLastKey(const KoObject* obj, uint32_t index) const;

  // Only classes that take charge of the order themselves set the flags: clearing them on an
  // array filled out of order would leave the binary search working on unsorted elements.
  void setOrderFlags(uint32_t flags) { orderFlags_ |= flags & kOrderFlags; }
  void clearOrderFlags(uint32_t flags) { orderFlags_ &= ~(flags & kOrderFlags); }
  // Sorts the elements in place by their compare, after they were added out of order. The
  // order of equal elements is not kept. Fails only when the sort's stack overflows, which
  // takes a compare that contradicts itself.
  KoStatus realResort();

 private:
  static constexpr uint32_t kOrderFlags = OrderFlagUnsorted | OrderFlagKeepAddOrder;

  void dropDuplicates(bool destroy);

  uint32_t orderFlags_ = 0;
};

class KO_API KoSortedArrayU32 : public KoArrayU32 {
 public:
  KoSortedArrayU32() = default;
  ~KoSortedArrayU32() override;

  // Inserts value after every equal value. Fails, leaving the array unchanged, when the
  // array cannot grow.
  KoStatus add(uint32_t value);
  // As KoSortedArray::findIndexOf, comparing numerically.
  uint32_t findIndexOf(uint32_t value, uint32_t& index) const;

 protected:
  uint32_t findIndexOfLastKey(uint32_t value, uint32_t index) const;
};

#endif
