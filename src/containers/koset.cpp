// KoSet: the open-addressing hash set of element pointers under KoDictionary (entries with
// their hash tags, bucket words, probing, growth by doubling and rehashing).
#include <cstring>

#include "containers/setprobe.h"
#include "ko/kodictio.h"
#include "ko/koerror.h"
#include "ko/ram.h"

KoSet::KoSet() = default;

KoSet::~KoSet() { ramFree(elements_); }

// loadLimit_ is a percentage: with need 16 and a limit of 75, 16 * 100 / 75 + 1 = 22 buckets are
// asked for.
KoStatus KoSet::initialize(uint16_t n) {
  // Elements already present must keep fitting under the load limit.
  uint32_t need = n > entryCount_ ? n : entryCount_;
  return rehash(need * 100u / loadLimit_ + 1, need);
}

void KoSet::reset() {
  ramFree(elements_);
  elements_ = nullptr;
  tags_ = nullptr;
  buckets_ = nullptr;
  bucketCount_ = 0;
  entryCount_ = 0;
  highestCount_ = 0;
  loadLimit_ = kDefaultLoadLimit;
  growth_ = kDefaultGrowth;
}

// Empties the buckets and the count but keeps the block and highestCount_; the elements themselves
// are not freed.
void KoSet::clear() {
  if (buckets_) std::memset(buckets_, 0, bucketCount_ * sizeof(uint32_t));
  entryCount_ = 0;
}

// One block holds the element pointers, then their tags, then the bucket words; existing entries
// are copied in order and placed again, because their buckets depend on the bucket count.
KoStatus KoSet::rehash(uint32_t buckets, uint32_t need) {
  if (buckets > kMaxBuckets) buckets = kMaxBuckets;
  const uint32_t room = limitFor(buckets);
  if (room < need) {
    // The 16-bit bucket count cannot grow further: refuse as the allocator refuses.
    KoErrorKeeper::addMemoryError();
    return KoStatusFailed;
  }
  const uint32_t entryBytes = room * static_cast<uint32_t>(sizeof(void*) + sizeof(uint32_t));
  auto* elements = static_cast<void**>(ramAlloc(entryBytes + buckets * static_cast<uint32_t>(sizeof(uint32_t))));
  if (!elements) return KoStatusFailed;
  auto* tags = reinterpret_cast<uint32_t*>(elements + room);
  if (entryCount_) {
    std::memcpy(elements, elements_, entryCount_ * sizeof(void*));
    std::memcpy(tags, tags_, entryCount_ * sizeof(uint32_t));
  }
  ramFree(elements_);
  elements_ = elements;
  tags_ = tags;
  buckets_ = tags + room;
  bucketCount_ = static_cast<uint16_t>(buckets);
  std::memset(buckets_, 0, buckets * sizeof(uint32_t));
  for (uint32_t i = 0; i < entryCount_; ++i) place(i);
  return KoStatusOk;
}

// Probes downward, wrapping from bucket 0 to the last; a bucket word holds the tag's mark with the
// entry index plus one, so 0 means empty and entry 0 is stored as 1.
void KoSet::place(uint32_t i) {
  const uint32_t tag = tags_[i];
  uint32_t b = bucketOf(tag, bucketCount_);
  while (buckets_[b]) b = b ? b - 1 : bucketCount_ - 1u;
  buckets_[b] = markOf(tag) | (i + 1);
}

KoStatus KoSet::add(void* element) {
  if (!bucketCount_ && initialize(kDefaultSize)) return KoStatusFailed;
  // Doubles the buckets when one more element would pass the load limit; if that fails, nothing is
  // added.
  if (entryCount_ + 1u > limitFor(bucketCount_) && rehash(2u * bucketCount_, entryCount_ + 1u)) return KoStatusFailed;
  elements_[entryCount_] = element;
  tags_[entryCount_] = tagOf(doHash(element));
  place(entryCount_);
  ++entryCount_;
  if (entryCount_ > highestCount_) highestCount_ = entryCount_;
  return KoStatusOk;
}

int32_t KoSet::probe(uint32_t hash, Match match, const void* arg) const {
  return probeFor(hash, [match, arg](const void* e) { return match(e, arg); });
}

// Matches by areEqual: the probe hands each candidate with the element's hash to the callback,
// which reaches the set and the element through the Find record.
int32_t KoSet::find(const void* element) const {
  struct Find {
    const KoSet* set;
    const void* element;
  } f{this, element};
  return probe(
      doHash(element),
      [](const void* e, const void* arg) {
        auto* f = static_cast<const Find*>(arg);
        return f->set->areEqual(e, f->element) != 0;
      },
      &f);
}
