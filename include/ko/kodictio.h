// Maps from keys to data. KoDictionary is a hash table with open addressing built on
// KoSet; KoSeqDictionary keeps its entries in insertion order and searches them linearly,
// for small maps such as attribute lists. Both hold associations: a 32-bit key with 32-bit
// data, a 32-bit key with an object, or a substring key with an object.
//
// Threads: a dictionary, set or association belongs to one thread at a time; none locks.
#ifndef KO_KODICTIO_H
#define KO_KODICTIO_H

#include "ko/koarray.h"
#include "ko/kostring.h"

// One entry of a dictionary. The defaults answer 0 or do nothing; each key class overrides
// what its key and data support. Deleting an association never deletes its key or data:
// only deleteKeyAndData does, for hosts that hand those over to the dictionary.
class KO_API KoAssociation : public KoObject {
 public:
  ~KoAssociation() override;

  virtual uint16_t isIntKey(uint32_t key) const;
  // Exact byte comparison with the substring key.
  virtual uint16_t isSubKey(const KoSubString* key) const;
  // Whether other has this association's key, exactly.
  virtual uint16_t isEqual(const KoAssociation* other) const;
  // The same two, case-blind.
  virtual uint16_t isSubKeyCi(const KoSubString* key) const;
  virtual uint16_t isEqualCi(const KoAssociation* other) const;
  virtual uint32_t getIntKey() const;
  virtual uint32_t getIntData() const;
  virtual KoSubString* getSubKey() const;
  virtual KoObject* getPtrData() const;
  // Replaces the data; the old data object is not deleted.
  virtual void setPtrData(KoObject* data);
  virtual void setIntData(uint32_t data);
  virtual uint32_t hash() const = 0;
  virtual void deleteKeyAndData() = 0;
};

// Key kinds: a 32-bit integer key with 32-bit integer data (kointint.cpp), with an object
// (kointptr.cpp), and a substring key with an object (kosubptr.cpp).
class KO_API KoIntIntKey : public KoAssociation {
 public:
  KoIntIntKey(uint32_t key, uint32_t data) : key_(key), data_(data) {}
  ~KoIntIntKey() override;
  uint16_t isIntKey(uint32_t key) const override;
  uint16_t isEqual(const KoAssociation* other) const override;
  uint32_t getIntKey() const override;
  uint32_t getIntData() const override;
  void setIntData(uint32_t data) override;
  uint32_t hash() const override;
  void deleteKeyAndData() override;

 private:
  uint32_t key_;
  uint32_t data_;
};

class KO_API KoIntPtrKey : public KoAssociation {
 public:
  KoIntPtrKey(uint32_t key, KoObject* data) : key_(key), data_(data) {}
  ~KoIntPtrKey() override;
  uint16_t isIntKey(uint32_t key) const override;
  uint16_t isEqual(const KoAssociation* other) const override;
  uint32_t getIntKey() const override;
  KoObject* getPtrData() const override;
  uint32_t hash() const override;
  // Deletes the data object.
  void deleteKeyAndData() override;

 private:
  uint32_t key_;
  KoObject* data_;
};

class KO_API KoSubPtrKey : public KoAssociation {
 public:
  KoSubPtrKey(KoSubString* key, KoObject* data) : key_(key), data_(data) {}
  ~KoSubPtrKey() override;
  uint16_t isSubKey(const KoSubString* key) const override;
  uint16_t isEqual(const KoAssociation* other) const override;
  uint16_t isSubKeyCi(const KoSubString* key) const override;
  uint16_t isEqualCi(const KoAssociation* other) const override;
  KoSubString* getSubKey() const override;
  KoObject* getPtrData() const override;
  void setPtrData(KoObject* data) override;
  uint32_t hash() const override;
  // Deletes the key and the data object.
  void deleteKeyAndData() override;

  // The hash of a substring key: all of its bytes count, one-byte characters upper-cased,
  // so keys that differ only in case hash alike. A null key hashes as the empty one.
  static uint32_t hashKey(const KoSubString* key);

 private:
  KoSubString* key_;
  KoObject* data_;
};

// A hash set of element pointers with open addressing. The elements stand in the order they
// were added, each with its hash beside it (as a tag: the hash, 0 taken as 1), so a rehash
// never hashes again. The buckets are 32-bit words: 0 when empty, else the element's index
// + 1 with a 16-bit mark drawn from its tag, so a probe walks compact words and looks at an
// element only when the mark matches. The bucket of a tag t is t * 0x9E3779B9 (kept to 32 bits) scaled
// to the bucket count, and a probe steps to the previous bucket until it meets an empty
// one. Elements are never removed one by one, so probe chains have no holes. The table
// doubles when the next element would pass its load limit; bucket and entry counts are
// 16-bit, so a set has at most 65,535 buckets. The set owns its table, not its elements.
class KO_API KoSet : public KoObject {
 public:
  static constexpr uint16_t kMaxBuckets = 0xFFFF;
  static constexpr uint16_t kDefaultLoadLimit = 75;
  // Reported by getGrowth; the table itself grows by doubling.
  static constexpr uint16_t kDefaultGrowth = 25;
  // Entries a set is sized for when its first element arrives before initialize.
  static constexpr uint16_t kDefaultSize = 16;

  KoSet();
  ~KoSet() override;
  KoSet(const KoSet&) = delete;
  KoSet& operator=(const KoSet&) = delete;

  virtual uint32_t doHash(const void* element) const = 0;
  virtual unsigned int areEqual(const void* a, const void* b) const = 0;

  uint16_t getBucketCount() const { return bucketCount_; }
  uint16_t getEntryCount() const { return entryCount_; }
  uint16_t getHighestCount() const { return highestCount_; }
  uint16_t getLoadLimit() const { return loadLimit_; }
  uint16_t getGrowth() const { return growth_; }

 protected:
  // Sizes the set for n entries: n * 100 / load limit + 1 buckets. Elements already present
  // move to their places in the new table. Fails with the memory error when n entries
  // would need more than 65,535 buckets or the table cannot be allocated; the set is then
  // unchanged.
  KoStatus initialize(uint16_t n);
  // Frees the table and returns to the state of a new set. The elements are the caller's.
  void reset();
  // Stores element; a set never sized is sized first. When the entry would pass the load
  // limit the table grows first, so a failure (the memory error) leaves the set unchanged.
  // An element equal to one present does not replace it: it goes to the end of the probe
  // chain, and probes keep meeting the earlier one first.
  KoStatus add(void* element);
  // Bucket of an element equal to element (the same mark and areEqual), or -1.
  int32_t find(const void* element) const;
  // Empties every bucket, keeping the table; the elements are the caller's.
  void clear();

  // The i-th element added (i below the entry count).
  void* getElement(uint16_t i) const { return elements_[i]; }
  // The element in a bucket, or null.
  void* getBucket(uint16_t bucket) const {
    uint32_t w = buckets_[bucket];
    return w ? elements_[(w & 0xFFFFu) - 1] : nullptr;
  }

  // The bucket holding an element with this hash that match(element, arg) accepts, or -1.
  // An element is looked at only when its mark matches.
  typedef bool (*Match)(const void* element, const void* arg);
  int32_t probe(uint32_t hash, Match match, const void* arg) const;
  // The same with match(element) inlined; defined in the library's containers/setprobe.h.
  template <class M>
  int32_t probeFor(uint32_t hash, const M& match) const;
  template <class M>
  int32_t probeFrom(uint32_t bucket, uint32_t mark, uint32_t tested, const M& match) const;

 private:
  static uint32_t tagOf(uint32_t hash) { return hash ? hash : 1; }
  // The 16 bits of a tag kept in its bucket, in the high half of the bucket's word.
  static uint32_t markOf(uint32_t tag) { return (tag ^ (tag << 16)) & 0xFFFF0000u; }
  static uint32_t bucketOf(uint32_t tag, uint32_t buckets) {
    uint32_t spread = static_cast<uint32_t>(tag * 0x9E3779B9u);
    return static_cast<uint32_t>((static_cast<uint64_t>(spread) * buckets) >> 32);
  }
  // Rebuilds the table with the given number of buckets (at most 65,535), which must take
  // need entries; keeps the old table when the new one cannot be allocated.
  KoStatus rehash(uint32_t buckets, uint32_t need);
  uint32_t limitFor(uint32_t buckets) const { return buckets * loadLimit_ / 100; }
  // Enters entry i (whose tag is in tags_) in the empty bucket where its probe ends.
  void place(uint32_t i);

  // One allocation: the elements and their tags (room for the entries the load limit
  // allows), then the buckets.
  void** elements_ = nullptr;
  uint32_t* tags_ = nullptr;
  uint32_t* buckets_ = nullptr;
  uint16_t bucketCount_ = 0;
  uint16_t entryCount_ = 0;
  uint16_t loadLimit_ = kDefaultLoadLimit;
  uint16_t growth_ = kDefaultGrowth;
  uint16_t highestCount_ = 0;
};

// Hash dictionary of associations. A key must not be added twice (test doesExist first);
// if it is, the first association stays the one found. The dictionary owns its
// associations; their keys and data only after deleteKeyAndData is called.
class KO_API KoDictionary : public KoSet {
 public:
  enum : uint32_t { DictIgnoreCase = 1u << 0 };  // substring keys match case-blind

  KoDictionary();
  // Deletes the associations, not their keys or data.
  ~KoDictionary() override;

  using KoSet::initialize;

  uint32_t doHash(const void* element) const override;
  unsigned int areEqual(const void* a, const void* b) const override;

  // Each fails (memory error) when the association cannot be made or the table cannot
  // grow; the dictionary is then unchanged and key and data stay the caller's. On success
  // a substring key and its data belong to the association.
  KoStatus addAssoc(uint32_t key, uint32_t data);
  KoStatus addAssoc(uint32_t key, KoObject* data);
  KoStatus addAssoc(KoSubString* key, KoObject* data);

  // 0 or null when the key is absent.
  uint32_t getIntForKey(uint32_t key) const;
  KoObject* getPtrForKey(uint32_t key) const;
  KoObject* getPtrForKey(const KoSubString* key) const;
  uint16_t doesExist(uint32_t key) const;
  uint16_t doesExist(const KoSubString* key) const;
  // Deletes every association together with its key and data.
  void deleteKeyAndData();

  uint32_t getFlags() const { return flags_; }
  void setFlags(uint32_t flags) { flags_ = flags; }

 private:
  // The association with this key, or null.
  KoAssociation* findInt(uint32_t key) const;
  KoAssociation* findSub(const KoSubString* key) const;
  KoStatus addNew(KoAssociation* assoc);
  void deleteAssociations(bool withKeyAndData);

  uint32_t flags_ = 0;
};

// Associations in insertion order, found by a linear search that returns the first match.
// Indexes are 32-bit; an absent key gives the entry count. Owns its associations as
// KoDictionary does.
class KO_API KoSeqDictionary : public KoArray {
 public:
  KoSeqDictionary() = default;
  // Deletes the associations, last to first, not their keys or data.
  ~KoSeqDictionary() override;

  // Appends a new association; fails (memory error) when it cannot be made or the array
  // cannot grow, leaving the dictionary unchanged and key and data the caller's.
  KoStatus addAssoc(uint32_t key, uint32_t data);
  KoStatus addAssoc(uint32_t key, KoObject* data);
  KoStatus addAssoc(KoSubString* key, KoObject* data);

  uint32_t getIndexForKey(uint32_t key) const;
  uint32_t getIndexForKey(const KoSubString& key) const { return getIndexForKey(&key); }
  uint32_t getIndexForKey(const KoSubString* key) const;
  uint16_t doesExist(uint32_t key) const { return getIndexForKey(key) != count_; }
  uint16_t doesExist(const KoSubString* key) const { return getIndexForKey(key) != count_; }
  // 0 or null when the key is absent.
  uint32_t getIntForKey(uint32_t key) const;
  KoObject* getPtrForKey(uint32_t key) const;
  KoObject* getPtrForKey(const KoSubString* key) const;

  // i must be below the count.
  KoAssociation* getAssocAtIndex(uint32_t i) const { return static_cast<KoAssociation*>(getAt(i)); }
  uint32_t getIntKeyAtIndex(uint32_t i) const { return getAssocAtIndex(i)->getIntKey(); }
  KoSubString* getSubKeyAtIndex(uint32_t i) const { return getAssocAtIndex(i)->getSubKey(); }
  uint32_t getIntDataAtIndex(uint32_t i) const { return getAssocAtIndex(i)->getIntData(); }
  KoObject* getPtrDataAtIndex(uint32_t i) const { return getAssocAtIndex(i)->getPtrData(); }

  // Replace the data of the association with this key; nothing happens when it is absent.
  // The old data object is not deleted.
  void changeData(uint32_t key, uint32_t value);
  void changeData(const KoSubString& key, KoObject* value);

  // Deletes the association at i with its key and data and closes the gap.
  void deleteKeyAndDataAtIndex(uint32_t i);
  // Deletes every association together with its key and data.
  void deleteKeyAndData();

  uint32_t getIgnoreCase() const { return ignoreCase_; }
  void setIgnoreCase(uint32_t on) { ignoreCase_ = on; }

 private:
  KoStatus append(KoAssociation* assoc);
  void deleteAssociations(bool withKeyAndData);

  uint32_t ignoreCase_ = 0;
};

#endif
