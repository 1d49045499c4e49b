// Growable arrays of pointer-sized slots: KoArray holds objects, KoArrayPVoid plain blocks
// from ramAlloc, KoArrayU32/KoArrayS32 numbers. Flags say whether the array owns its
// elements and its slot array. Growth is by a fixed step (16), or doubling when the step is 0.
//
// Threads: an array (and what it owns) belongs to one thread at a time; no array locks. Their
// memory comes from the allocator, which any thread may use.
#ifndef KO_KOARRAY_H
#define KO_KOARRAY_H

#include "ko/koobject.h"

class KO_API KoArray : public KoObject {
 public:
  enum : uint32_t {
    FlagOwnsElements = 1u << 0,  // the destructor deletes the contents
    FlagClearAll = 1u << 1,      // deleteContents walks every allocated slot, not only count
    FlagOwnsSlots = 1u << 2,     // the slot array was allocated here and is freed here
  };
  static constexpr uint32_t kDefaultGrowth = 16;

  KoArray() = default;
  ~KoArray() override;
  KoArray(const KoArray&) = delete;
  KoArray& operator=(const KoArray&) = delete;

  // For a new array: n zeroed slots, owned by the array.
  KoStatus setInitialSize(uint16_t n);
  KoStatus addAtIndex(KoObject* obj, uint32_t index);
  KoStatus add(KoObject* obj) { return addAtIndex(obj, count_); }
  void removeAtIndex(uint32_t index);
  void deleteAtIndex(uint32_t index);
  void deleteContents();
  uint16_t doesExist(const KoObject* obj) const;
  // Cuts the array to n slots (n <= count) without deleting the dropped elements.
  KoStatus shrink(uint32_t n);

  KoObject* getAt(uint32_t index) const { return static_cast<KoObject*>(slots_[index]); }
  void setAt(uint32_t index, KoObject* obj) { slots_[index] = obj; }
  uint32_t getCount() const { return count_; }
  uint32_t getCapacity() const { return capacity_; }
  uint32_t getGrowth() const { return growth_; }
  void setGrowth(uint32_t step) { growth_ = step; }
  uint32_t getFlags() const { return flags_; }
  void setFlags(uint32_t flags) { flags_ |= flags; }
  void clearFlags(uint32_t flags) { flags_ &= ~flags; }
  void** getSlots() const { return slots_; }

 protected:
  KoStatus addSlotAtIndex(void* value, uint32_t index);
  KoStatus increaseSize(uint32_t increment, bool keep);

  void** slots_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
  uint32_t growth_ = kDefaultGrowth;
  uint32_t flags_ = 0;
};

// Slots hold blocks from ramAlloc; deleting an element frees it with ramFree.
class KO_API KoArrayPVoid : public KoArray {
 public:
  ~KoArrayPVoid() override;
  KoStatus addAtIndex(void* block, uint32_t index) { return addSlotAtIndex(block, index); }
  KoStatus add(void* block) { return addSlotAtIndex(block, count_); }
  void* getAt(uint32_t index) const { return slots_[index]; }
  void setAt(uint32_t index, void* block) { slots_[index] = block; }
  void deleteAtIndex(uint32_t index);
  void deleteContents();
  uint16_t doesExist(const void* block) const { return KoArray::doesExist(static_cast<const KoObject*>(block)); }
};

// Slots hold unsigned 32-bit numbers, never deleted.
class KO_API KoArrayU32 : public KoArray {
 public:
  KoStatus addAtIndex(uint32_t value, uint32_t index) { return addSlotAtIndex(toSlot(value), index); }
  KoStatus add(uint32_t value) { return addSlotAtIndex(toSlot(value), count_); }
  uint32_t getAt(uint32_t index) const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slots_[index])); }
  void setAt(uint32_t index, uint32_t value) { slots_[index] = toSlot(value); }

 private:
  static void* toSlot(uint32_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }
};

// Slots hold signed 32-bit numbers, never deleted.
class KO_API KoArrayS32 : public KoArray {
 public:
  KoStatus addAtIndex(int32_t value, uint32_t index) { return addSlotAtIndex(toSlot(value), index); }
  KoStatus add(int32_t value) { return addSlotAtIndex(toSlot(value), count_); }
  int32_t getAt(uint32_t index) const {
    return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slots_[index])));
  }
  void setAt(uint32_t index, int32_t value) { slots_[index] = toSlot(value); }

 private:
  static void* toSlot(int32_t value) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
  }
};

#endif
