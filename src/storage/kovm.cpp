// The file cache. Entries sit in 97 hash chains by (file, page) and, when unused, on a
// free list; page buffers come eight to a 64 KB chunk, added as the cache fills up to its
// limit. A full cache evicts the entry with the oldest use stamp.
#include "ko/kovm.h"

#include "os/boserr.h"
#include "frame/statics.h"
#include "ko/bos.h"
#include "ko/koerror.h"
#include "ko/mds.h"
#include "ko/ram.h"

namespace {

constexpr uint32_t kVmPage = 8192;
constexpr uint32_t kPagesPerChunk = 8;
constexpr uint32_t kMaxChunks = 8191;  // entry indices stay below the end marker
constexpr uint32_t kCachedPages = 65536;
constexpr uint16_t kEnd = 0xFFFF;
constexpr uint32_t kBuckets = 97;
constexpr uint32_t kHalveAbove = 40000;
constexpr uint32_t kMultipliers[16] = {13, 61, 29, 43, 17, 67, 31, 47, 19, 71, 37, 53, 23, 73, 41, 59};

struct VmEntry {
  int32_t handle;  // 0: free
  uint16_t page;
  uint16_t reserved;
  uint16_t valid;  // bytes of the page in the buffer
  uint16_t stamp;
  uint16_t next;   // hash chain or free list
};

struct VmCache {
  uint32_t counter;
  KoCriticalSection* lock;
  uint32_t references;
  uint32_t limit;
  uint32_t allocated;
  uint16_t freeHead;
  VmEntry* entries;
  uint16_t buckets[kBuckets];
  unsigned char** chunks;
};

uint32_t bucketOf(int32_t handle, uint32_t page) {
  uint32_t h = static_cast<uint32_t>(handle);
  return (kMultipliers[h % 16] * (page + 1) + h) % kBuckets;
}

unsigned char* bufferOf(VmCache* c, uint32_t i) { return c->chunks[i / kPagesPerChunk] + (i % kPagesPerChunk) * kVmPage; }

void halveStamps(VmCache* c) {
  for (uint32_t i = 0; i < c->allocated; ++i) c->entries[i].stamp /= 2;
  c->counter /= 2;
}

void stamp(VmCache* c, uint32_t i) {
  c->entries[i].stamp = static_cast<uint16_t>(c->counter++);
  if (c->counter >= 65535) halveStamps(c);
}

void release(VmCache* c, uint32_t i) {
  VmEntry& e = c->entries[i];
  uint16_t* link = &c->buckets[bucketOf(e.handle, e.page)];
  while (*link != kEnd && *link != i) link = &c->entries[*link].next;
  if (*link == i) *link = e.next;
  e.handle = 0;
  e.next = c->freeHead;
  c->freeHead = static_cast<uint16_t>(i);
}

// The entry holding (handle, page), loading it when mayLoad; kEnd when there is none.
KoStatus findPage(VmCache* c, int32_t handle, uint32_t page, bool mayLoad, VmHintType hint, uint32_t* found) {
  *found = kEnd;
  uint32_t bucket = bucketOf(handle, page);
  for (uint32_t i = c->buckets[bucket]; i != kEnd; i = c->entries[i].next) {
    if (c->entries[i].handle == handle && c->entries[i].page == page) {
      stamp(c, i);
      *found = i;
      return KoStatusOk;
    }
  }
  if (!mayLoad || !c->limit) return KoStatusOk;
  if (c->freeHead == kEnd) {
    if (c->allocated < c->limit) {
      unsigned char* chunk = static_cast<unsigned char*>(ramAlloc64K());
      if (!chunk) return KoStatusFailed;
      c->chunks[c->allocated / kPagesPerChunk] = chunk;
      for (uint32_t k = kPagesPerChunk; k-- > 0;) {
        VmEntry& e = c->entries[c->allocated + k];
        e = VmEntry{0, 0, 0, 0, 0, c->freeHead};
        c->freeHead = static_cast<uint16_t>(c->allocated + k);
      }
      c->allocated += kPagesPerChunk;
    } else if (hint == VmHintNoEvict) {
      return KoStatusOk;
    } else {
      // The victim is chosen on the stamps before they are halved, so that two uses one
      // tick apart never tie; the counter halves with them, so later stamps stay newer.
      bool halve = c->counter > kHalveAbove;
      uint32_t victim = 0;
      uint32_t oldest = 0x10000;
      for (uint32_t i = 0; i < c->allocated; ++i) {
        uint16_t s = c->entries[i].stamp;
        if (s < oldest) {
          oldest = s;
          victim = i;
        }
        if (halve) c->entries[i].stamp = static_cast<uint16_t>(s / 2);
      }
      if (halve) c->counter /= 2;
      release(c, victim);
    }
  }
  uint32_t i = c->freeHead;
  uint32_t got = 0;
  bosClearLastReport();
  if (bosFileRead(handle, static_cast<int32_t>(page * kVmPage), bufferOf(c, i), kVmPage, &got)) {
    if (bosLastReportId() != kMsgAccessDenied) return KoStatusFailed;
    // A region another process holds locked: read around the cache.
    KoErrorKeeper::clearLastError();
    return KoStatusOk;
  }
  VmEntry& e = c->entries[i];
  c->freeHead = e.next;
  e.handle = handle;
  e.page = static_cast<uint16_t>(page);
  e.reserved = 0;
  e.valid = static_cast<uint16_t>(got);
  e.next = c->buckets[bucket];
  c->buckets[bucket] = static_cast<uint16_t>(i);
  stamp(c, i);
  *found = i;
  return KoStatusOk;
}

void freeCache(VmCache* c) {
  if (c->chunks) {
    for (uint32_t k = 0; k < c->allocated / kPagesPerChunk; ++k) ramFree64K(c->chunks[k]);
  }
  ramFree(c->chunks);
  ramFree(c->entries);
  delete c->lock;
  ramFree(c);
}

}  // namespace

void* bvmInit(uint16_t chunkCount) {
  KoLockGuard hold(koStatics().vmCacheLock);
  if (auto* c = static_cast<VmCache*>(mdsGetPerTaskData(PerTaskVmCache))) {
    ++c->references;
    return c;
  }
  uint32_t chunks = chunkCount < kMaxChunks ? chunkCount : kMaxChunks;
  auto* c = static_cast<VmCache*>(ramAllocZ(sizeof(VmCache)));
  if (!c) return nullptr;
  c->limit = chunks * kPagesPerChunk;
  c->freeHead = kEnd;
  for (uint16_t& b : c->buckets) b = kEnd;
  bool ok = true;
  if (chunks) {
    c->entries = static_cast<VmEntry*>(ramAllocZ(c->limit * static_cast<uint32_t>(sizeof(VmEntry))));
    c->chunks = static_cast<unsigned char**>(ramAllocZ(chunks * static_cast<uint32_t>(sizeof(unsigned char*))));
    ok = c->entries && c->chunks;
  }
  if (ok) c->lock = new KoCriticalSection;
  if (!ok || !c->lock) {
    freeCache(c);
    return nullptr;
  }
  if (koStatics().vmCacheLock.flags() & KoCriticalSection::FlagLockingOff) c->lock->disableLocking();
  c->references = 1;
  mdsSetPerTaskData(PerTaskVmCache, c);
  return c;
}

void bvmTerm(void* cache) {
  KoLockGuard hold(koStatics().vmCacheLock);
  auto* c = static_cast<VmCache*>(cache);
  if (!c || --c->references) return;
  mdsSetPerTaskData(PerTaskVmCache, nullptr);
  freeCache(c);
}

KoStatus bvmFileRead(void* cache, int32_t handle, int32_t offset, void* buffer, uint32_t length, uint32_t* countRead,
                     VmHintType hint) {
  auto* c = static_cast<VmCache*>(cache);
  KoLockGuard hold(*c->lock);
  unsigned char* out = static_cast<unsigned char*>(buffer);
  uint32_t at = static_cast<uint32_t>(offset);
  uint32_t count = 0;
  while (length) {
    uint32_t page = at / kVmPage, inPage = at % kVmPage;
    uint32_t piece = kVmPage - inPage < length ? kVmPage - inPage : length;
    uint32_t entry = kEnd;
    if (page < kCachedPages && findPage(c, handle, page, true, hint, &entry)) return KoStatusFailed;
    uint32_t got;
    if (entry != kEnd && c->entries[entry].valid >= inPage + piece) {
      // Not memcpy: bounded by a page, it is expanded inline into a string move that runs at
      // half the speed of the library call on unaligned pieces, and the copy is the whole cost
      // of a cached read.
      memCopyHuge(out, bufferOf(c, entry) + inPage, piece);
      got = piece;
    } else if (bosFileRead(handle, static_cast<int32_t>(at), out, piece, &got)) {
      return KoStatusFailed;
    }
    count += got;
    if (got < piece) break;
    out += piece;
    at += piece;
    length -= piece;
  }
  *countRead = count;
  return KoStatusOk;
}

KoStatus bvmFileWrite(void* cache, int32_t handle, int32_t offset, const void* data, uint32_t length) {
  auto* c = static_cast<VmCache*>(cache);
  KoLockGuard hold(*c->lock);
  if (bosFileWrite(handle, offset, data, length)) return KoStatusFailed;
  const unsigned char* in = static_cast<const unsigned char*>(data);
  uint32_t at = static_cast<uint32_t>(offset);
  while (length) {
    uint32_t page = at / kVmPage, inPage = at % kVmPage;
    uint32_t piece = kVmPage - inPage < length ? kVmPage - inPage : length;
    uint32_t entry = kEnd;
    if (page < kCachedPages) (void)findPage(c, handle, page, false, VmHintNone, &entry);  // lookup only: cannot fail
    if (entry != kEnd) {
      VmEntry& e = c->entries[entry];
      if (inPage <= e.valid) {
        memCopyHuge(bufferOf(c, entry) + inPage, in, piece);
        if (e.valid < inPage + piece) e.valid = static_cast<uint16_t>(inPage + piece);
      } else {
        // The bytes between the valid end and the piece are in the file, not the buffer.
        release(c, entry);
      }
    }
    in += piece;
    at += piece;
    length -= piece;
  }
  return KoStatusOk;
}

KoStatus bvmFlush(void* cache, int32_t handle) {
  auto* c = static_cast<VmCache*>(cache);
  KoLockGuard hold(*c->lock);
  for (uint32_t i = 0; i < c->allocated; ++i)
    if (c->entries[i].handle == handle) release(c, i);
  return KoStatusOk;
}

KoStatus bvmFileClose(void* cache, int32_t handle) {
  if (!handle) return KoStatusOk;
  (void)bvmFlush(cache, handle);  // drops buffers only: cannot fail
  return bosFileClose(handle);
}
