// Layout of the sub-allocator's blocks and chunks. Every chunk has an 8-byte header on every
// target: the size word, then the owner. On 32-bit targets the owner is the block header's
// address, a block header is 24 bytes, chunks round to 4 bytes and the smallest region is
// 496 bytes. 64-bit builds keep the owner as the distance back to the block header, so the
// header stays 8 bytes, and round chunks to 16 bytes so that every caller's pointer is
// 16-byte aligned, as malloc's are.
#ifndef KO_FRAME_RAMINT_H
#define KO_FRAME_RAMINT_H

#include "ko/kodefs.h"

namespace ram {

struct Chunk;

struct RamBlock {
  uint32_t total;     // region size, header included
  Chunk* freeHead;    // null when no chunk is free
  Chunk* nextFit;     // where the next search in this block starts
  RamBlock* next;
  RamBlock* prev;
  uint32_t count;     // chunks handed out (to callers or to a thread's cache)
};

constexpr uint32_t kBlockHeader = sizeof(RamBlock);
constexpr uint32_t kChunkHeader = 8;
constexpr uint32_t kAlign = kWord == 4 ? 4 : 16;
// Header plus the two free-list links, rounded to the alignment.
constexpr uint32_t kMinChunk = (kChunkHeader + 2 * kWord + kAlign - 1) & ~(kAlign - 1);
constexpr uint32_t kMinArea = (59 * kChunkHeader + kAlign - 1) & ~(kAlign - 1);  // smallest chunk area
constexpr uint32_t kMaxChunk = 0xFFFFFFu & ~(kAlign - 1);  // the size word keeps 24 bits
constexpr uint32_t kMaxRequest = kMaxChunk - kChunkHeader;
constexpr uint32_t kUsedBit = 0x80000000u;

static_assert(kBlockHeader == 6 * kWord, "block header is six words");

struct Chunk {
  // Bits 0-23 size with header; bit 31 used; bits 24-30 slack while used. A chunk in a
  // thread's cache is used as far as its block knows, and the owning thread rewrites its
  // slack without the allocator lock while another thread may be looking at it as a
  // neighbour: so the word is only ever read and written whole, as a relaxed atomic.
  uint32_t sizeWord;
  // 32-bit: the owning block's address. 64-bit: the distance from the block header to
  // this chunk (a block is never larger than 16 MB plus its header).
  uint32_t owner;

  void* payload() { return reinterpret_cast<char*>(this) + kChunkHeader; }
  static Chunk* fromPayload(void* p) { return reinterpret_cast<Chunk*>(static_cast<char*>(p) - kChunkHeader); }
  // While free in its block, the first two words of the payload link the block's free
  // list; while in a thread's cache, the first word links the cache's list.
  Chunk** links() { return static_cast<Chunk**>(payload()); }
  Chunk* nextFree() { return links()[0]; }
  Chunk* prevFree() { return links()[1]; }
  void setNextFree(Chunk* c) { links()[0] = c; }
  void setPrevFree(Chunk* c) { links()[1] = c; }
};

static_assert(sizeof(Chunk) == kChunkHeader, "chunk header is 8 bytes");

inline uint32_t loadSizeWord(const Chunk* c) { return __atomic_load_n(&c->sizeWord, __ATOMIC_RELAXED); }
inline void storeSizeWord(Chunk* c, uint32_t w) { __atomic_store_n(&c->sizeWord, w, __ATOMIC_RELAXED); }

inline uint32_t chunkSize(const Chunk* c) { return loadSizeWord(c) & 0xFFFFFFu; }
inline bool isUsed(const Chunk* c) { return (loadSizeWord(c) & kUsedBit) != 0; }
inline uint32_t slackOf(const Chunk* c) { return (loadSizeWord(c) >> 24) & 0x7Fu; }
inline uint32_t requestedSize(const Chunk* c) {
  uint32_t w = loadSizeWord(c);
  return (w & 0xFFFFFFu) - ((w >> 24) & 0x7Fu);
}

inline RamBlock* ownerOf(const Chunk* c) {
  if (kWord == 4) return reinterpret_cast<RamBlock*>(static_cast<uintptr_t>(c->owner));
  return reinterpret_cast<RamBlock*>(const_cast<char*>(reinterpret_cast<const char*>(c)) - c->owner);
}

inline void setOwner(Chunk* c, RamBlock* b) {
  if (kWord == 4)
    c->owner = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b));
  else
    c->owner = static_cast<uint32_t>(reinterpret_cast<char*>(c) - reinterpret_cast<char*>(b));
}

// Chunk size for a request of n bytes (n <= kMaxRequest): header added, rounded, at least
// the smallest chunk.
inline uint32_t chunkSizeFor(uint32_t n) {
  uint32_t c = (n + kChunkHeader + kAlign - 1) & ~(kAlign - 1);
  return c < kMinChunk ? kMinChunk : c;
}

// A handed-out chunk's size word: bit 31 set, the slack (size - n) in bits 24-30.
inline uint32_t usedSizeWord(uint32_t size, uint32_t n) { return size | ((size - n + 128u) << 24); }

// --- The per-thread caches in front of the blocks. ---
// Chunks up to kMaxCachedChunk bytes are kept in size classes kClassStep bytes apart: a
// class k holds chunks of k * kClassStep bytes up to the next class, and serves the
// requests whose chunk size is at most k * kClassStep.
constexpr uint32_t kClassStep = kWord == 4 ? 8 : 16;
constexpr uint32_t kMaxCachedChunk = 1024;
constexpr uint32_t kMaxCachedRequest = kMaxCachedChunk - kChunkHeader;
constexpr uint32_t kClassCount = kMaxCachedChunk / kClassStep + 1;  // classes 0 and 1 stay unused
constexpr uint32_t kCacheBudget = 256 * 1024;  // bytes one thread's cache holds at most
// Chunk area of a block made for the caches of one size class: large, so that its headers
// cost next to nothing per chunk; with its bookkeeping the region fills 64 KB of pages.
constexpr uint32_t kRefillArea = 65536 - 128;

// A block region of this size and up is whole pages from the system, so that it goes back
// to the system when its block is released; smaller ones come from the C heap, which serves
// them faster and packs them closer. While the caches are on, chunks above the cached sizes
// up to kLargestMediumChunk bytes share blocks of kMediumRegion bytes. The regions of
// released cache blocks and medium blocks are kept for the next such block, up to
// kSpareBlocks of each size; when a thread ends, which is when a burst of work is over, the
// spare ones beyond kIdleSpareBlocks go back to the system.
constexpr uint32_t kPagedRegion = 32 * 1024;
constexpr uint32_t kMediumRegion = 1024 * 1024;
constexpr uint32_t kLargestMediumChunk = 128 * 1024;
constexpr uint32_t kSpareBlocks = 16;
constexpr uint32_t kIdleSpareBlocks = 1;

static_assert(kMinChunk % kClassStep == 0 && kClassStep % kAlign == 0, "classes are chunk sizes");

inline uint32_t classForRequest(uint32_t n) {
  uint32_t k = (n + kChunkHeader + kClassStep - 1) / kClassStep;
  return k < kMinChunk / kClassStep ? kMinChunk / kClassStep : k;
}
inline uint32_t classForChunk(uint32_t size) { return size / kClassStep; }

// The library entry's duties: the host setting KO_RAM_CACHE, read at process attach; the
// calling thread's cache flushed at its detach (the thread caches nothing afterwards);
// every cache flushed at process detach (and caching switched off).
void koRamReadSettings();
void koRamThreadDetach();
void koRamProcessDetach();

// Inspection for tests and diagnostics.
RamBlock* firstBlock();
uint32_t blockFreeBytes(RamBlock* b);
// Chunks held by all threads' caches, and by the calling thread's.
uint32_t cachedChunks();
uint32_t cachedChunksOfThisThread();
// Block regions held as pages from the system (the spare ones included), and the spare
// regions of cache blocks and of medium blocks.
uint32_t pagedRegions();
uint32_t spareCacheBlocks();
uint32_t spareMediumBlocks();
// The next count blocks the allocator asks the system for are refused, as if memory had
// run out (persistent: every one until called again with 0).
void refuseRegions(uint32_t count, bool persistent = false);

}  // namespace ram

#endif
