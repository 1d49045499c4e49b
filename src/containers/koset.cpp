// KoSet: the open-addressing hash set of element pointers under KoDictionary (buckets with
// their hash tags, probing, growth by doubling and rehashing).
#include <cstring>

#include "ko/kodictio.h"
#include "ko/koerror.h"
#include "ko/ram.h"

KoSet::KoSet() = default;

KoSet::~KoSet() { ramFree(elements_); }

KoStatus KoSet::initialize(uint16_t n) {
  // Elements already present must keep fitting under the load limit.
  uint32_t need = n > entryCount_ ? n : entryCount_;
  return rehash(need * 100u / loadLimit_ + 1, need);
}

void KoSet::reset() {
  ramFree(elements_);
  elements_ = nullptr;
  tags_ = nullptr;
  bucketCount_ = 0;
  entryCount_ = 0;
  highestCount_ = 0;
  loadLimit_ = kDefaultLoadLimit;
  growth_ = kDefaultGrowth;
}

KoStatus KoSet::rehash(uint32_t buckets, uint32_t need) {
  if (buckets > kMaxBuckets) buckets = kMaxBuckets;
  if (limitFor(buckets) < need) {
    // The 16-bit bucket count cannot grow further: refuse as the allocator refuses.
    KoErrorKeeper::addMemoryError();
    return KoStatusFailed;
  }
  const uint32_t bytes = buckets * static_cast<uint32_t>(sizeof(void*) + sizeof(uint32_t));
  auto* elements = static_cast<void**>(ramAlloc(bytes));
  if (!elements) return KoStatusFailed;
  std::memset(elements, 0, bytes);
  auto* tags = reinterpret_cast<uint32_t*>(elements + buckets);
  for (uint32_t i = 0; i < bucketCount_; ++i)
    if (tags_[i]) place(elements, tags, static_cast<uint16_t>(buckets), tags_[i], elements_[i]);
  ramFree(elements_);
  elements_ = elements;
  tags_ = tags;
  bucketCount_ = static_cast<uint16_t>(buckets);
  return KoStatusOk;
}

void KoSet::place(void** elements, uint32_t* tags, uint16_t buckets, uint32_t tag, void* element) {
  uint32_t i = bucketOf(tag, buckets);
  while (tags[i]) i = i ? i - 1 : buckets - 1u;
  tags[i] = tag;
  elements[i] = element;
}

KoStatus KoSet::add(void* element) {
  if (!bucketCount_ && initialize(kDefaultSize)) return KoStatusFailed;
  if (entryCount_ + 1u > limitFor(bucketCount_) && rehash(2u * bucketCount_, entryCount_ + 1u)) return KoStatusFailed;
  place(elements_, tags_, bucketCount_, tagOf(doHash(element)), element);
  ++entryCount_;
  if (entryCount_ > highestCount_) highestCount_ = entryCount_;
  return KoStatusOk;
}

int32_t KoSet::find(const void* element) const {
  return probe(doHash(element), [&](const void* e) { return areEqual(e, element) != 0; });
}
