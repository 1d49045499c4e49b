// The record sort: fixed-length records ordered by up to 64 keys, kept in 64 KB buffers and
// spilled as sorted runs to a temporary file when memory runs short; reading merges the
// runs. Sorted results can be sorted again by later keys inside ranges of records.
//
// Threads: a KoSort belongs to one thread at a time; its compare functions run on that thread.
#ifndef KO_KOSORT_H
#define KO_KOSORT_H

#include "ko/koobject.h"

// Compare function of a client key: called with the key's context and the key's bytes in
// the two records; negative, 0 or positive.
typedef int16_t (*KoSortCompareProc)(void* context, const void* a, const void* b);

class KO_API KoSort : public KoObject {
 public:
  enum : uint16_t {
    KeyDescending = 0x1,
    KeyText = 0x2,    // strCompareIntl over the key's bytes
    KeyClient = 0x4,  // the key's compare function (setKeyCompare)
    KeyObject = 0x8,  // the record starts with a KoObject pointer; its compare decides
  };
  static constexpr uint32_t kMaxKeys = 64;
  static constexpr uint32_t kMaxBuffers = 64;

  explicit KoSort(uint16_t recordLength);
  ~KoSort() override;
  KoSort(const KoSort&) = delete;
  KoSort& operator=(const KoSort&) = delete;

  void setRecordLength(uint16_t length);
  // Type: Key* bits (none of Text, Client, Object: unsigned bytes). The 65th key fails.
  KoStatus addKey(uint16_t type, uint32_t offset, uint16_t length);
  // Sets the compare function and its context of a client key added before.
  void setKeyCompare(uint32_t key, KoSortCompareProc proc, void* context);
  // Comparisons begin with this key.
  void setStartKey(uint32_t key) { startKey_ = key; }

  // A slot for the next record, record length bytes to fill. Fails when not even two
  // buffers can be had, or when a spill to the temporary file fails.
  KoStatus nextSlot(void** slot);
  KoStatus addRecord(const void* record);
  // Sorts the caller's array of count records in place; the caller keeps it.
  void setBuf(uint32_t count, void* buffer);
  KoStatus sortBuf();

  // Records come back in key order, null at the end. A record handed out stays valid while
  // the records are in memory; after a spill only until the next read.
  KoStatus getSorted(void** record);
  // As getSorted; equalKeys is the number of leading keys equal to the previous record's
  // (0 for the first record and at the end).
  KoStatus getSortedWithCompare(void** record, uint32_t* equalKeys);
  KoStatus getFirstRecord(void** record);
  KoStatus getNextRecord(void** record) { return getSorted(record); }
  // The first record whose keys equal keyRecord's, or null; reading goes on after it (when
  // absent, at the first greater record).
  KoStatus getFirstRecordWithKey(const void* keyRecord, void** record);
  KoStatus reSort();

  // A range runs from the last record handed out at startResortRange to the last record
  // before the one just read at endResortRange (to the end once reading returned null).
  void startResortRange();
  void endResortRange();
  // Sorts the range again comparing from startKey; with whole 0 and startKey above 0 only
  // inside groups of records equal on the keys before startKey.
  KoStatus resortRange(uint32_t startKey, uint32_t whole);
  KoStatus getFirstRecordInRange(void** record);
  KoStatus getNextRecordInRange(void** record);

  uint32_t getRecordCount() const { return total_; }
  uint16_t getRunCount() const { return runCount_; }
  bool isSpilled() const { return (flags_ & FlagSpilled) != 0; }
  // The temporary file's name, empty while there is none. The file goes with the sort's
  // handle: on Linux its name is removed as soon as it is made, on Windows it is deleted
  // on close, so that none outlives the process, even a killed one.
  const char* getTempFileName() const { return fileName_; }

 private:
  enum : uint32_t {
    FlagOwnsBuffers = 1u << 0,
    FlagSpilled = 1u << 1,
    FlagSorted = 1u << 2,
    FlagKeyAdded = 1u << 3,
    FlagCallerBuffer = 1u << 4,
    FlagEndReached = 1u << 5,
    FlagHavePrevious = 1u << 6,
    FlagRangeMode = 1u << 7,
  };
  struct Key {
    uint16_t type;
    uint32_t offset;
    uint16_t length;
    KoSortCompareProc proc;
    void* context;
  };
  struct Run;
  struct MergeHeader;

  unsigned char* slot(uint32_t i) const;
  int compareKey(const Key& key, const unsigned char* a, const unsigned char* b) const;
  int compareRecords(const unsigned char* a, const unsigned char* b, uint32_t fromKey) const;
  uint32_t equalKeyCount(const unsigned char* a, const unsigned char* b, uint32_t limit) const;
  KoStatus sortSlots(uint32_t lo, uint32_t hi, uint32_t fromKey);

  KoStatus finish();
  KoStatus spill();
  KoStatus ensureFile();
  KoStatus writeSlots(uint32_t firstSlot, uint64_t record, uint32_t count);
  KoStatus readSlots(uint32_t firstSlot, uint64_t record, uint32_t count);
  KoStatus readRecord(uint64_t record, void* into);
  uint32_t runLength(uint32_t run) const;

  MergeHeader* header() const;
  Run* runs() const;
  KoStatus setUpMerge();
  KoStatus restartMerge(uint32_t fromKey, bool rangeMode);
  KoStatus loadSlice(Run& run);
  void orderRuns();
  void placeFirstRun();
  int compareRuns(const Run& a, const Run& b) const;
  KoStatus mergeNext(void** record);
  KoStatus readNext(void** record);
  void remember(void* record);
  KoStatus sortRunsPart(uint32_t fromKey, uint32_t whole);

  void sortRangeInMemory(uint32_t from, uint32_t to, uint32_t fromKey, uint32_t whole, KoStatus* status);
  void restartReading();

  uint32_t slotsUsed_ = 0;
  uint32_t readPos_ = 0;
  uint32_t total_ = 0;
  uint32_t keyCount_ = 0;
  uint32_t startKey_ = 0;
  Key keys_[kMaxKeys];
  uint16_t runCount_ = 0;
  uint32_t lastRunRecords_ = 0;
  int32_t file_ = 0;
  char fileName_[260];
  uint16_t recordLength_ = 0;
  uint16_t bufferCount_ = 0;
  uint32_t perBuffer_ = 0;
  uint64_t slotMagic_ = 0;  // a reciprocal of perBuffer_ that finds a slot's buffer
  uint32_t flags_ = 0;
  unsigned char* merge_ = nullptr;
  unsigned char* previous_ = nullptr;
  uint32_t rangeStart_ = 0;
  uint32_t rangeEnd_ = 0;  // one past the range's last record
  unsigned char* buffers_[kMaxBuffers];
};

#endif
