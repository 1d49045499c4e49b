// KoSet: the open-addressing hash set of element pointers under KoDictionary (buckets,
// probing, growth and rehashing).
#include "ko/kodictio.h"
#include "ko/koerror.h"

KoSet::KoSet() = default;

KoSet::~KoSet() = default;

KoStatus KoSet::initialize(uint16_t n) {
  // Elements already present must keep fitting under the load limit.
  uint32_t need = n > entryCount_ ? n : entryCount_;
  return rehash(need, need);
}

void KoSet::reset() {
  (void)table_.shrink(0);  // cutting to no slots frees them and cannot fail
  bucketCount_ = 0;
  entryCount_ = 0;
  highestCount_ = 0;
  loadLimit_ = kDefaultLoadLimit;
  growth_ = kDefaultGrowth;
}

KoStatus KoSet::rehash(uint32_t n, uint32_t need) {
  uint32_t buckets = n * 100u / loadLimit_ + 1;
  if (buckets > kMaxBuckets) buckets = kMaxBuckets;
  if (limitFor(buckets) < need) {
    // The 16-bit bucket count cannot grow further: refuse as the allocator refuses.
    KoErrorKeeper::addMemoryError();
    return KoStatusFailed;
  }
  Buckets fresh;
  if (fresh.setInitialSize(static_cast<uint16_t>(buckets))) return KoStatusFailed;
  void** slots = fresh.getSlots();
  for (uint32_t i = 0; i < bucketCount_; ++i) {
    void* element = table_.getAt(i);
    if (element) place(slots, static_cast<uint16_t>(buckets), element);
  }
  table_.swap(fresh);  // fresh now holds the old buckets and frees them
  bucketCount_ = static_cast<uint16_t>(buckets);
  return KoStatusOk;
}

void KoSet::place(void** slots, uint16_t buckets, void* element) const {
  uint32_t i = static_cast<uint32_t>(doHash(element) * 0x9E3779B9u) % buckets;
  while (slots[i]) i = i ? i - 1 : buckets - 1u;
  slots[i] = element;
}

KoStatus KoSet::add(void* element) {
  if (!bucketCount_ && initialize(kDefaultSize)) return KoStatusFailed;
  uint32_t limit = limitFor(bucketCount_);
  if (entryCount_ + 1u > limit && rehash(limit + limit * growth_ / 100u + 1, entryCount_ + 1u))
    return KoStatusFailed;
  place(table_.getSlots(), bucketCount_, element);
  ++entryCount_;
  if (entryCount_ > highestCount_) highestCount_ = entryCount_;
  return KoStatusOk;
}

int32_t KoSet::find(const void* element) const {
  if (!bucketCount_) return -1;
  for (uint16_t i = homeBucket(doHash(element));; i = probeNext(i)) {
    void* e = getBucket(i);
    if (!e) return -1;
    if (areEqual(e, element)) return i;
  }
}
