// The sub-allocator. Blocks of at least 496 bytes (32-bit) come from the global heap, or as
// whole pages from the system when they are large, and are carved into chunks with an 8-byte
// header; the search is next-fit inside a block, merges free neighbours lazily, and a block
// goes back to the system the moment its last chunk is freed (the regions of a few empty
// cache and medium blocks excepted, kept for the next such block). Beside the block list the allocator keeps an index of a bound on
// the largest chunk each block could serve, so a request skips blocks that cannot hold it
// (full ones above all) without visiting them, and still takes the first block in list
// order that can.
//
// In front of the blocks each thread keeps a cache of small free chunks (up to
// kMaxCachedChunk bytes), as production allocators do: a request or a free that the cache
// can serve takes no lock and touches no block. For its block a cached chunk is handed
// out; the cache takes chunks from the blocks in batches when a class runs empty and gives
// half a class back when it fills, both under the allocator lock. The chunks that caches
// take come from blocks made for their size class (64 KB, in the same block list, with the
// same headers and free lists, but passed by the index): a refill takes the first free
// chunk of such a block without searching, and the block headers cost next to nothing per
// chunk. A chunk freed on another thread than the one that took it simply goes into the
// freeing thread's cache: chunks are not tied to a cache, only to their block. Caches are
// flushed back to their blocks at thread exit, at process detach, and before a request
// fails for lack of memory. Chunks too large for the caches but of medium size share 1 MB
// blocks while the caches are on. Switched off (KO_RAM_CACHE=0 at load, or
// ramSetThreadCache), every request takes the shared blocks' road under the lock, a new
// block is of the smallest area or of the chunk's size, and the class blocks become shared
// blocks.
#include <cstring>
#include <new>

#include "frame/callpoints.h"
#include "frame/mdsint.h"
#include "frame/ramint.h"
#include "frame/statics.h"
#include "ko/ram.h"
#include "ko/corehooks.h"
#include "platform/fault.h"
#include "platform/platform.h"

// Under AddressSanitizer (KOCORE_SANITIZE with "address") free and cached chunks are
// poisoned, so a use after ramFree is caught although the memory never goes back to malloc.
#if defined(KOCORE_POISON_CHUNKS)
#include <sanitizer/asan_interface.h>
#define KO_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KO_POISON(p, n) ((void)0)
#define KO_UNPOISON(p, n) ((void)0)
#endif

const uint32_t kRamMaxRequest = ram::kMaxRequest;

namespace ram {
namespace {

// Bookkeeping kept in front of each block header, outside the block's recorded size. It is
// padded so that the chunk area starts kChunkHeader bytes before an aligned address: then
// every caller's pointer is aligned.
struct BlockPrefix {
  uint32_t label;      // the block's place in the free-space index
  uint32_t freeBytes;  // sum of the sizes of its free chunks
  uint32_t runBound;   // no run of adjacent free chunks is longer than this
  // 0: a shared block, found through the index. Else the size class whose caches the
  // block was made for: such a block serves only the refills of its class, from its own list
  // of blocks with room (so a refill never searches), and the index passes it by.
  uint32_t klass;
  RamBlock* roomNext;  // the class's blocks with free chunks, while onRoomList
  RamBlock* roomPrev;
  uint16_t onRoomList;
  uint16_t paged;  // the region is whole pages from the system, not from the C heap
};
constexpr uint32_t kPrefixBytes =
    ((sizeof(BlockPrefix) + kBlockHeader + kChunkHeader + kAlign - 1) & ~(kAlign - 1)) - kBlockHeader - kChunkHeader;
static_assert(kPrefixBytes >= sizeof(BlockPrefix), "the prefix holds its fields");
static_assert((kPrefixBytes + kBlockHeader + kChunkHeader) % kAlign == 0, "payloads are aligned");

BlockPrefix* prefixOf(RamBlock* b) { return reinterpret_cast<BlockPrefix*>(reinterpret_cast<char*>(b) - kPrefixBytes); }

char* blockEnd(RamBlock* b) { return reinterpret_cast<char*>(b) + b->total; }

Chunk* chunkAt(void* p) { return static_cast<Chunk*>(p); }

Chunk* followingChunk(Chunk* c) { return chunkAt(reinterpret_cast<char*>(c) + chunkSize(c)); }

RamBlock*& blockListHead() { return *reinterpret_cast<RamBlock**>(&gPerTaskData[PerTaskRamBlocks]); }

uint32_t gChunksOut = 0;         // chunks handed out (callers' and caches'), under the allocator lock
std::atomic<int32_t> gBigOut{0};  // huge and 64 KB buffers handed out

// The blocks made for the caches, and for medium chunks while the caches are on, are each of
// one size, and a few regions of each size are kept for the next such block instead of going
// back at once, so that blocks running empty and full in turn do not map and unmap pages
// (and fault them in again) each time.
constexpr uint32_t kClassRegion = kPrefixBytes + kBlockHeader + kRefillArea;
static_assert(kClassRegion >= kPagedRegion && kClassRegion <= 65536, "cache blocks fill 64 KB of pages");
constexpr uint32_t kMediumArea = (kMediumRegion - kPrefixBytes - kBlockHeader) & ~(kAlign - 1);
constexpr uint32_t kMediumBlockRegion = kPrefixBytes + kBlockHeader + kMediumArea;

struct SpareRegions {
  uint32_t bytes;  // the size of every region of the list
  uint32_t count;
  void* head;  // linked through their first word
};
SpareRegions gSpare[] = {{kClassRegion, 0, nullptr}, {kMediumBlockRegion, 0, nullptr}};  // under the allocator lock

SpareRegions* spareListFor(uint32_t bytes) {
  for (SpareRegions& list : gSpare)
    if (list.bytes == bytes) return &list;
  return nullptr;
}
uint32_t gPagedRegions = 0;  // page regions held, the spare ones included

std::atomic<uint32_t> gRefusedRegions{0};  // test hook: block regions still to refuse
std::atomic<bool> gRefuseForever{false};

// --- Poisoning (no code unless the build asks for it). A chunk header is never poisoned;
// a free chunk keeps its two links open, a cached chunk nothing, a handed-out chunk exactly
// the bytes that its caller asked for. ---
void openHeader(Chunk* c) {
  (void)c;
  KO_UNPOISON(c, kChunkHeader + 2 * kWord);
}

void poisonFree(Chunk* c) {
  (void)c;
  KO_POISON(c->payload(), chunkSize(c) - kChunkHeader);
  KO_UNPOISON(c->payload(), 2 * kWord);
}

void poisonForCaller(Chunk* c, uint32_t n) {
  (void)c;
  (void)n;
  KO_POISON(c->payload(), chunkSize(c) - kChunkHeader);
  KO_UNPOISON(c->payload(), n);
}

// --- The free-space index: a binary max-tree over block labels, kept in one array in heap
// order (node i has children 2i and 2i+1; leaves start at capacity). Labels follow the block
// list's order (blocks are only ever appended); a leaf holds the largest chunk its block
// might be able to serve (0: known to be full, or no block). Frees, failed searches and the
// making and release of blocks all move leaves, so both the update and the search must stay
// at one step per level: a wider tree pays for each level with a scan of all the siblings. ---
constexpr uint32_t kFirstCapacity = 16;
constexpr uint32_t kMaxCapacity = 1u << 26;  // keeps the index arrays' sizes within 32 bits

struct FreeIndex {
  uint32_t capacity = 0;  // leaves, a power of two
  uint32_t used = 0;      // labels handed out so far
  uint32_t live = 0;      // blocks alive
  uint32_t* tree = nullptr;  // 2 * capacity entries; entry 0 is unused
  RamBlock** blocks = nullptr;

  void set(uint32_t label, uint32_t value) {
    uint32_t i = capacity + label;
    uint32_t old = tree[i];
    tree[i] = value;
    if (value >= old)
      raiseAbove(i, value);
    else
      lowerAbove(i);
  }

  // A raised leaf needs no look at any sibling, and the climb ends at the first ancestor
  // that already holds as much.
  void raiseAbove(uint32_t i, uint32_t value) {
    for (i /= 2; i && tree[i] < value; i /= 2) tree[i] = value;
  }

  void lowerAbove(uint32_t i) {
    for (i /= 2; i; i /= 2) {
      uint32_t left = tree[2 * i];
      uint32_t right = tree[2 * i + 1];
      uint32_t m = left > right ? left : right;
      if (tree[i] == m) return;
      tree[i] = m;
    }
  }

  // First label >= from whose leaf is at least c, or capacity when none. From the root when
  // from is 0, else from the leaf: climb to the nearest subtree to the right that holds a big
  // enough leaf, then descend to its leftmost such leaf.
  uint32_t findFirst(uint32_t from, uint32_t c) const {
    if (from >= capacity) return capacity;
    uint32_t i = from ? capacity + from : 1;
    while (tree[i] < c) {
      while (i & 1) i /= 2;
      if (!i) return capacity;
      ++i;
    }
    while (i < capacity) {
      i *= 2;
      if (tree[i] < c) ++i;
    }
    return i - capacity;
  }

  // Both arrays share one region of pages: the index outlives most blocks, and in the C heap
  // it would hold the heap's top and everything freed below it.
  static size_t arrayBytes(uint32_t leaves) { return (sizeof(RamBlock*) + 2 * sizeof(uint32_t)) * size_t{leaves}; }

  // Renumbers the live blocks 0..live-1 in list order into an index of newCapacity leaves.
  bool relabel(uint32_t newCapacity) {
    auto* newBlocks = static_cast<RamBlock**>(platform::pagesAlloc(arrayBytes(newCapacity)));
    if (!newBlocks) return false;
    auto* newTree = reinterpret_cast<uint32_t*>(newBlocks + newCapacity);
    uint32_t n = 0;
    for (RamBlock* b = blockListHead(); b; b = b->next, ++n) {
      newBlocks[n] = b;
      prefixOf(b)->label = n;
    }
    for (uint32_t k = n; k < newCapacity; ++k) newBlocks[k] = nullptr;
    if (blocks) platform::pagesFree(blocks, arrayBytes(capacity));
    tree = newTree;
    blocks = newBlocks;
    capacity = newCapacity;
    used = n;
    tree[0] = 0;
    for (uint32_t i = 0; i < capacity; ++i) tree[capacity + i] = blocks[i] ? leafValue(blocks[i]) : 0;
    for (uint32_t i = capacity - 1; i; --i) tree[i] = tree[2 * i] > tree[2 * i + 1] ? tree[2 * i] : tree[2 * i + 1];
    return true;
  }

  // A label for a block about to be appended; false when the index cannot grow. Labels of
  // released blocks are only reclaimed by renumbering, so the index keeps at least half its
  // leaves for new blocks; it shrinks again when the blocks have gone.
  bool reserve() {
    if (used < capacity) return true;
    uint32_t room = kFirstCapacity;
    while (live + 1 > room / 2) {
      if (room >= kMaxCapacity) return false;
      room *= 2;
    }
    return relabel(room);
  }

  static uint32_t leafValue(RamBlock* b) {
    BlockPrefix* p = prefixOf(b);
    if (p->klass) return 0;
    return p->freeBytes < p->runBound ? p->freeBytes : p->runBound;
  }

  void refresh(RamBlock* b) { set(prefixOf(b)->label, leafValue(b)); }
};

FreeIndex gIndex;

uint32_t freeBytesOf(RamBlock* b) { return prefixOf(b)->freeBytes; }

// A chunk left the free space of its block (handed out, or absorbed by a growing neighbour).
void takeFreeBytes(RamBlock* b, uint32_t bytes) {
  prefixOf(b)->freeBytes -= bytes;
  gIndex.refresh(b);
}

// A chunk of this size became free; it may join the runs on both sides of it.
void giveFreeBytes(RamBlock* b, uint32_t bytes) {
  BlockPrefix* p = prefixOf(b);
  p->freeBytes += bytes;
  uint64_t bound = 2ull * p->runBound + bytes;
  p->runBound = bound > p->freeBytes ? p->freeBytes : static_cast<uint32_t>(bound);
  gIndex.refresh(b);
}

// A search of the whole block failed: its free chunks are merged, and the largest is known.
void learnLongestRun(RamBlock* b, uint32_t longest) {
  prefixOf(b)->runBound = longest;
  gIndex.refresh(b);
}

// --- The blocks of each size class that have free chunks. ---
RamBlock* gRoom[kClassCount];  // under the allocator lock

void linkRoom(RamBlock* b) {
  BlockPrefix* p = prefixOf(b);
  if (!p->klass || p->onRoomList) return;
  RamBlock*& head = gRoom[p->klass];
  p->roomPrev = nullptr;
  p->roomNext = head;
  if (head) prefixOf(head)->roomPrev = b;
  head = b;
  p->onRoomList = 1;
}

void unlinkRoom(RamBlock* b) {
  BlockPrefix* p = prefixOf(b);
  if (!p->onRoomList) return;
  if (p->roomPrev)
    prefixOf(p->roomPrev)->roomNext = p->roomNext;
  else
    gRoom[p->klass] = p->roomNext;
  if (p->roomNext) prefixOf(p->roomNext)->roomPrev = p->roomPrev;
  p->onRoomList = 0;
}

// A block that moved with its region: its neighbours on the room list follow it.
void relinkRoom(RamBlock* moved) {
  BlockPrefix* p = prefixOf(moved);
  if (!p->onRoomList) return;
  if (p->roomPrev)
    prefixOf(p->roomPrev)->roomNext = moved;
  else
    gRoom[p->klass] = moved;
  if (p->roomNext) prefixOf(p->roomNext)->roomPrev = moved;
}

// --- Free-list primitives. ---
void unlinkFree(RamBlock* b, Chunk* c) {
  Chunk* next = c->nextFree();
  Chunk* prev = c->prevFree();
  if (prev)
    prev->setNextFree(next);
  else
    b->freeHead = next;
  if (next) next->setPrevFree(prev);
}

void pushFree(RamBlock* b, Chunk* c) {
  storeSizeWord(c, chunkSize(c));
  poisonFree(c);
  c->setNextFree(b->freeHead);
  c->setPrevFree(nullptr);
  if (b->freeHead) b->freeHead->setPrevFree(c);
  b->freeHead = c;
  b->nextFit = c;
}

bool regionRefused() {
  uint32_t left = gRefusedRegions.load(std::memory_order_relaxed);
  if (!left) return false;
  if (!gRefuseForever.load(std::memory_order_relaxed)) gRefusedRegions.store(left - 1, std::memory_order_relaxed);
  return true;
}

uint32_t regionBytes(RamBlock* b) { return kPrefixBytes + b->total; }

void* takeRegion(uint32_t bytes) {
  bool paged = bytes >= kPagedRegion;
  void* region;
  if (!paged) {
    region = platform::regionAlloc(bytes);
  } else if (SpareRegions* spare = spareListFor(bytes); spare && spare->head) {
    region = spare->head;
    spare->head = *static_cast<void**>(region);
    --spare->count;
  } else if ((region = platform::pagesAlloc(bytes))) {
    ++gPagedRegions;
  }
  if (region) static_cast<BlockPrefix*>(region)->paged = paged;
  return region;
}

// Regions of released blocks wait here until the allocator lock is left, so that the
// system's work of taking them back (unmapping pages above all) keeps no other thread waiting.
struct LeavingRegion {
  LeavingRegion* next;
  uint32_t bytes;
  uint32_t paged;
};
LeavingRegion* gLeaving = nullptr;  // under the allocator lock

void leaveAfterUnlock(void* region, uint32_t bytes, uint32_t paged) {
  auto* leaving = static_cast<LeavingRegion*>(region);
  *leaving = {gLeaving, bytes, paged};
  gLeaving = leaving;
}

void giveRegion(RamBlock* b) {
  uint32_t bytes = regionBytes(b);
  BlockPrefix* region = prefixOf(b);
  KO_UNPOISON(region, bytes);  // the pages may come back to anyone
  SpareRegions* spare = region->paged ? spareListFor(bytes) : nullptr;
  if (spare && spare->count < kSpareBlocks) {
    *reinterpret_cast<void**>(region) = spare->head;
    spare->head = region;
    ++spare->count;
    return;
  }
  if (region->paged) --gPagedRegions;
  leaveAfterUnlock(region, bytes, region->paged);
}

// The spare regions beyond keep of each size go back to the system; true when any went.
bool trimSpareLocked(uint32_t keep) {
  bool any = false;
  for (SpareRegions& spare : gSpare) {
    while (spare.count > keep) {
      any = true;
      void* region = spare.head;
      spare.head = *static_cast<void**>(region);
      --spare.count;
      --gPagedRegions;
      leaveAfterUnlock(region, spare.bytes, 1);
    }
  }
  return any;
}

void lockRam() { koStatics().ramLock.enter(); }

// Gives the regions that were waiting back to the system.
void freeLeaving(LeavingRegion* leaving) {
  while (leaving) {
    LeavingRegion* next = leaving->next;
    if (leaving->paged)
      platform::pagesFree(leaving, leaving->bytes);
    else
      platform::regionFree(leaving);
    leaving = next;
  }
}

void unlockRam() {
  LeavingRegion* leaving = gLeaving;
  gLeaving = nullptr;
  koStatics().ramLock.leave();
  freeLeaving(leaving);
}

class RamLock {
 public:
  RamLock() { lockRam(); }
  ~RamLock() { unlockRam(); }
  RamLock(const RamLock&) = delete;
  RamLock& operator=(const RamLock&) = delete;
};

// A new block whose chunk area holds at least c bytes and at least area bytes; klass 0
// for a shared block, else the size class it is made for.
RamBlock* createBlock(uint32_t c, uint32_t area, uint32_t klass = 0) {
  uint32_t payload = c > area ? c : area;
  if (regionRefused() || !gIndex.reserve()) return nullptr;
  auto* prefix = static_cast<BlockPrefix*>(takeRegion(kPrefixBytes + kBlockHeader + payload));
  if (!prefix) return nullptr;
  auto* b = reinterpret_cast<RamBlock*>(reinterpret_cast<char*>(prefix) + kPrefixBytes);
  b->total = payload + kBlockHeader;
  b->next = b->prev = nullptr;
  b->count = 0;
  Chunk* first = chunkAt(reinterpret_cast<char*>(b) + kBlockHeader);
  storeSizeWord(first, payload);
  poisonFree(first);
  first->setNextFree(nullptr);
  first->setPrevFree(nullptr);
  b->freeHead = b->nextFit = first;
  prefix->label = gIndex.used++;
  prefix->freeBytes = prefix->runBound = payload;
  prefix->klass = klass;
  prefix->roomNext = prefix->roomPrev = nullptr;
  prefix->onRoomList = 0;
  gIndex.blocks[prefix->label] = b;
  gIndex.refresh(b);
  ++gIndex.live;
  return b;
}

RamBlock* gTail = nullptr;  // last block of the list

void appendBlock(RamBlock* b) {
  if (gTail)
    gTail->next = b;
  else
    blockListHead() = b;
  b->prev = gTail;
  gTail = b;
}

void releaseBlock(RamBlock* b) {
  RamBlock*& head = blockListHead();
  if (b->prev)
    b->prev->next = b->next;
  else
    head = b->next;
  if (b->next)
    b->next->prev = b->prev;
  else
    gTail = b->prev;
  unlinkRoom(b);
  uint32_t label = prefixOf(b)->label;
  gIndex.set(label, 0);
  gIndex.blocks[label] = nullptr;
  --gIndex.live;
  giveRegion(b);
}

// Next-fit search of one block, merging free neighbours while the current chunk is too
// small. Returns a free chunk of at least c bytes, or null.
Chunk* searchBlock(RamBlock* b, uint32_t c) {
  Chunk* start = b->nextFit;
  Chunk* cur = start;
  uint32_t longest = 0;
  for (;;) {
    while (chunkSize(cur) < c) {
      Chunk* nb = followingChunk(cur);
      if (reinterpret_cast<char*>(nb) >= blockEnd(b) || isUsed(nb)) break;
      Chunk* successor = nb->nextFree();
      unlinkFree(b, nb);
      if (nb == start) start = successor ? successor : b->freeHead;
      if (nb == b->nextFit) b->nextFit = b->freeHead;
      uint32_t nbSize = chunkSize(nb);
      KO_POISON(nb, nbSize);  // its header and links are now inside cur's payload
      storeSizeWord(cur, chunkSize(cur) + nbSize);
    }
    if (chunkSize(cur) >= c) return cur;
    if (chunkSize(cur) > longest) longest = chunkSize(cur);
    cur = cur->nextFree() ? cur->nextFree() : b->freeHead;
    if (cur == start) {
      learnLongestRun(b, longest);
      return nullptr;
    }
  }
}

// A chunk alone in its block grows with the block: the region is enlarged (the system may do
// that without copying) with half as much again to spare, left as a free chunk behind it.
// So a buffer that grows piece by piece, as strings do, grows in place instead of being
// copied to a new block on every step. Returns the chunk at its new place, or null when the
// chunk is not alone or the region cannot grow.
Chunk* growLoneBlock(Chunk* chunk, uint32_t c) {
  RamBlock* b = ownerOf(chunk);
  uint32_t area = b->total - kBlockHeader;
  if (b->count != 1 || chunkAt(reinterpret_cast<char*>(b) + kBlockHeader) != chunk || chunkSize(chunk) != area)
    return nullptr;
  uint64_t want = static_cast<uint64_t>(area) + area / 2;
  if (want < c) want = c;
  if (want > kMaxChunk) want = kMaxChunk;
  uint32_t newArea = static_cast<uint32_t>(want) & ~(kAlign - 1);
  if (newArea < c) newArea = c;
  uint32_t newBytes = kPrefixBytes + kBlockHeader + newArea;
  BlockPrefix* prefix = prefixOf(b);
  if (prefix->paged) {
    KO_UNPOISON(prefix, regionBytes(b));  // the pages may move, and their old place go to anyone
    prefix = static_cast<BlockPrefix*>(platform::pagesResize(prefix, regionBytes(b), newBytes));
  } else {
    prefix = static_cast<BlockPrefix*>(platform::regionResize(prefix, newBytes));
  }
  if (!prefix) return nullptr;
  auto* moved = reinterpret_cast<RamBlock*>(reinterpret_cast<char*>(prefix) + kPrefixBytes);
  if (moved != b) {
    if (moved->prev)
      moved->prev->next = moved;
    else
      blockListHead() = moved;
    if (moved->next)
      moved->next->prev = moved;
    else
      gTail = moved;
    gIndex.blocks[prefix->label] = moved;
    relinkRoom(moved);
  }
  moved->total = newArea + kBlockHeader;
  Chunk* grown = chunkAt(reinterpret_cast<char*>(moved) + kBlockHeader);
  setOwner(grown, moved);
  storeSizeWord(grown, (loadSizeWord(grown) & ~0xFFFFFFu) | newArea);
  return grown;
}

// Hands out a free chunk of b for a request of n bytes with chunk size c (the chunk goes to
// a caller or to a cache; the size word is written for n either way).
Chunk* handOut(RamBlock* b, Chunk* chunk, uint32_t c, uint32_t n) {
  uint32_t s = chunkSize(chunk);
  if (s - c > kMinChunk) {
    Chunk* rest = chunkAt(reinterpret_cast<char*>(chunk) + c);
    openHeader(rest);
    storeSizeWord(rest, s - c);
    Chunk* next = chunk->nextFree();
    Chunk* prev = chunk->prevFree();
    rest->setNextFree(next);
    rest->setPrevFree(prev);
    if (prev)
      prev->setNextFree(rest);
    else
      b->freeHead = rest;
    if (next) next->setPrevFree(rest);
    b->nextFit = rest;
    s = c;
  } else {
    Chunk* successor = chunk->nextFree();
    unlinkFree(b, chunk);
    b->nextFit = successor ? successor : b->freeHead;
  }
  takeFreeBytes(b, s);
  storeSizeWord(chunk, usedSizeWord(s, n));
  setOwner(chunk, b);
  ++b->count;
  ++gChunksOut;
  return chunk;
}

// The first block in list order that can serve chunk size c, else a new block (with a
// chunk area of at least area bytes) appended at the tail. Null when no block can serve
// and none can be made; nothing is reported.
Chunk* takeLocked(uint32_t n, uint32_t area) {
  uint32_t c = chunkSizeFor(n);
  RamBlock* b = nullptr;
  Chunk* chunk = nullptr;
  for (uint32_t label = gIndex.findFirst(0, c); label < gIndex.capacity; label = gIndex.findFirst(label + 1, c)) {
    b = gIndex.blocks[label];
    if ((chunk = searchBlock(b, c))) break;
  }
  if (!chunk) {
    b = createBlock(c, area);
    if (!b) return nullptr;
    appendBlock(b);
    chunk = b->freeHead;
  }
  return handOut(b, chunk, c, n);
}

// A chunk comes back to its block (ramFree with the caches off, and a cache giving chunks back).
void returnLocked(Chunk* chunk) {
  RamBlock* b = ownerOf(chunk);
  --gChunksOut;
  if (--b->count == 0) {
    releaseBlock(b);
    return;
  }
  uint32_t s = chunkSize(chunk);
  pushFree(b, chunk);
  giveFreeBytes(b, s);
  linkRoom(b);
}

// A chunk of class k for a cache: from the first block of the class with room, else from a
// new block of the class. Null when no block can be made; nothing is reported.
Chunk* takeClassLocked(uint32_t k) {
  uint32_t c = k * kClassStep;
  Chunk* chunk = nullptr;
  RamBlock* b;
  while ((b = gRoom[k])) {
    // Its free chunks are chunks of the class given back, and the rest of the area not yet
    // carved: the search stops at the first. (A resize inside the block can leave smaller
    // ones; a block that cannot serve leaves the list until a chunk comes back to it.)
    if (b->freeHead && (chunk = searchBlock(b, c))) break;
    unlinkRoom(b);
  }
  if (!chunk) {
    if (!(b = createBlock(c, kRefillArea, k))) return nullptr;
    appendBlock(b);
    linkRoom(b);
    chunk = b->freeHead;
  }
  chunk = handOut(b, chunk, c, c - kChunkHeader);
  if (!b->freeHead) unlinkRoom(b);
  return chunk;
}

// --- The per-thread caches. ---

std::atomic<bool> gCacheOn{true};

bool cacheOn() { return gCacheOn.load(std::memory_order_relaxed); }

struct Bin {
  Chunk* head;                  // newest first, linked through the first payload word
  std::atomic<uint32_t> count;  // written by the owner only; read for the live count
  uint32_t cap;                 // chunks the class keeps at most (0: never any)
};

struct ThreadCache {
  Bin bins[kClassCount];
  uint32_t bytes;  // sum of the cached chunks' sizes, at most kCacheBudget
  ThreadCache* next;  // every cache of the process, under the allocator lock
  ThreadCache* prev;
};

ThreadCache* gCaches = nullptr;  // under the allocator lock

// The cache of a thread that has detached: nothing in it and no room, so every request
// and every free passes by to the blocks. Shared by all such threads and never written.
ThreadCache gDeadCache{};

bool isRealCache(ThreadCache* tc) { return tc && tc != &gDeadCache; }

// A class keeps about 8 KB (at least 32 chunks, at most 128), and a class that fills or runs
// dry goes to the blocks for half of that at once. A thread that frees and takes chunks of
// a class in random order walks its count up and down: the lock is taken about once in
// (cap / 2)^2 of its calls, so a cap of a few chunks (large classes) would send every
// thread to the shared lock all the time.
uint32_t capFor(uint32_t k) {
  uint32_t cap = 8192 / (k * kClassStep);
  return cap < 32 ? 32 : cap > 128 ? 128 : cap;
}

uint32_t countOf(const Bin& bin) { return bin.count.load(std::memory_order_relaxed); }
void setCount(Bin& bin, uint32_t n) { bin.count.store(n, std::memory_order_relaxed); }

Chunk* cachedNext(Chunk* c) {
  KO_UNPOISON(c->payload(), kWord);
  return c->nextFree();
}

void pushCached(ThreadCache* tc, Bin& bin, Chunk* c, uint32_t size) {
  KO_UNPOISON(c->payload(), kWord);
  c->setNextFree(bin.head);
  KO_POISON(c->payload(), size - kChunkHeader);
  bin.head = c;
  setCount(bin, countOf(bin) + 1);
  tc->bytes += size;
}

// Gives the chunks of a bin behind its first keep chunks back to their blocks.
void trimBinLocked(ThreadCache* tc, Bin& bin, uint32_t keep) {
  uint32_t n = countOf(bin);
  if (n <= keep) return;
  Chunk* rest;
  if (keep == 0) {
    rest = bin.head;
    bin.head = nullptr;
  } else {
    Chunk* last = bin.head;
    for (uint32_t i = 1; i < keep; ++i) last = cachedNext(last);
    rest = cachedNext(last);
    last->setNextFree(nullptr);
    KO_POISON(last->payload(), kWord);
  }
  while (rest) {
    Chunk* next = cachedNext(rest);
    tc->bytes -= chunkSize(rest);
    returnLocked(rest);
    rest = next;
  }
  setCount(bin, keep);
}

bool flushLocked(ThreadCache* tc) {
  bool any = false;
  for (Bin& bin : tc->bins) {
    if (countOf(bin)) {
      trimBinLocked(tc, bin, 0);
      any = true;
    }
  }
  return any;
}

ThreadCache* makeCache() {
  // Pages of its own: no other thread's data shares its lines, and it holds no part of the C
  // heap while its thread lives.
  auto* tc = static_cast<ThreadCache*>(platform::pagesAlloc(sizeof(ThreadCache)));
  if (!tc) return nullptr;
  for (uint32_t k = 0; k < kClassCount; ++k) {
    Bin& bin = tc->bins[k];
    bin.head = nullptr;
    new (&bin.count) std::atomic<uint32_t>(0);
    bin.cap = k * kClassStep >= kMinChunk ? capFor(k) : 0;
  }
  tc->bytes = 0;
  if (!platform::setThreadCache(tc)) {
    platform::pagesFree(tc, sizeof(ThreadCache));
    return nullptr;
  }
  {
    RamLock guard;
    tc->prev = nullptr;
    tc->next = gCaches;
    if (gCaches) gCaches->prev = tc;
    gCaches = tc;
  }
  platform::watchThreadExit();  // the thread's exit must flush it
  return tc;
}

// Flushes the calling thread's cache and takes it away; from then on the thread gets next
// (null: a new cache when caching is on at its next request; the dead cache: none ever).
void dropCache(ThreadCache* tc, ThreadCache* next) {
  {
    RamLock guard;
    flushLocked(tc);
    if (tc->prev)
      tc->prev->next = tc->next;
    else
      gCaches = tc->next;
    if (tc->next) tc->next->prev = tc->prev;
  }
  platform::setThreadCache(next);
  platform::pagesFree(tc, sizeof(ThreadCache));
}

// The calling thread's cache for a request that missed the fast path: made on first use,
// taken away once caching is off; null when the thread has none to use.
ThreadCache* cacheForThread() {
  auto* tc = static_cast<ThreadCache*>(platform::threadCache());
  if (tc == &gDeadCache) return nullptr;
  if (!cacheOn()) {
    if (tc) dropCache(tc, nullptr);
    return nullptr;
  }
  return tc ? tc : makeCache();
}

// Before a request fails for lack of memory: the calling thread's cached chunks go back to
// their blocks (where they may merge, or let a whole block go back to the system), and the
// spare regions go back too, at once, so that the retry can have their memory. True when
// there was anything to give back.
bool flushOwnCacheLocked() {
  auto* tc = static_cast<ThreadCache*>(platform::threadCache());
  bool flushed = isRealCache(tc) && flushLocked(tc);
  if (!trimSpareLocked(0) && !flushed) return false;
  LeavingRegion* leaving = gLeaving;
  gLeaving = nullptr;
  freeLeaving(leaving);
  return true;
}

// A take with the flush and retry before giving up; the memory error is recorded only when
// the retry fails too.
template <typename Take>
Chunk* takeOrFailLocked(Take take) {
  if (Chunk* c = take()) return c;
  if (flushOwnCacheLocked())
    if (Chunk* c = take()) return c;
  koRecordMemoryError();
  return nullptr;
}

void* toCaller(Chunk* c, uint32_t n) {
  storeSizeWord(c, usedSizeWord(chunkSize(c), n));
  poisonForCaller(c, n);
  return c->payload();
}

// The class of a request ran empty: half a class of chunks from the blocks (under one
// lock), one of them for the caller.
void* refill(ThreadCache* tc, uint32_t k, uint32_t n) {
  Bin& bin = tc->bins[k];
  uint32_t c = k * kClassStep;
  uint32_t want = bin.cap / 2;
  uint32_t room = tc->bytes < kCacheBudget ? (kCacheBudget - tc->bytes) / c : 0;
  if (want > room) want = room;
  RamLock guard;
  // When no 64 KB block can be had, a small shared block may still serve this one.
  Chunk* first = takeOrFailLocked([k, n] {
    Chunk* c = takeClassLocked(k);
    return c ? c : takeLocked(n, kMinArea);
  });
  if (!first) return nullptr;
  for (uint32_t i = 1; i < want; ++i) {
    Chunk* more = takeClassLocked(k);
    if (!more) break;
    pushCached(tc, bin, more, chunkSize(more));
  }
  return toCaller(first, n);
}

// The class of a freed chunk is full, or the cache is over its budget: the older half of
// the class (or of every class) goes back to the blocks, then the chunk goes in.
void freeToFullCache(ThreadCache* tc, Bin& bin, Chunk* chunk, uint32_t size) {
  RamLock guard;
  if (countOf(bin) >= bin.cap) {
    trimBinLocked(tc, bin, bin.cap / 2);
  }
  if (tc->bytes + size > kCacheBudget) {
    for (Bin& other : tc->bins) trimBinLocked(tc, other, countOf(other) / 2);
  }
  if (countOf(bin) < bin.cap && tc->bytes + size <= kCacheBudget)
    pushCached(tc, bin, chunk, size);
  else
    returnLocked(chunk);
}

void failRequest() {
  RamLock guard;
  koRecordMemoryError();
}

// The shared blocks' road: a chunk from the blocks under the lock. While the caches are on,
// a chunk too large for them but of medium size is carved from a large block, as the caches'
// chunks are, instead of a block of its own: its block's pages are then mapped once for many
// chunks, not for each.
void* allocDirect(uint32_t size) {
  RamLock guard;
  uint32_t area = cacheOn() && size > kMaxCachedRequest && chunkSizeFor(size) <= kLargestMediumChunk ? kMediumArea : kMinArea;
  Chunk* c = takeOrFailLocked([size, area] { return takeLocked(size, area); });
  return c ? toCaller(c, size) : nullptr;
}

// A request that the fast path did not serve.
void* allocSlow(uint32_t size) {
  if (size > kMaxRequest || platform::memoryFaultDue()) {
    failRequest();
    return nullptr;
  }
  if (size <= kMaxCachedRequest) {
    if (ThreadCache* tc = cacheForThread()) return refill(tc, classForRequest(size), size);
  }
  return allocDirect(size);
}

// A free that the fast path did not take.
void freeSlow(Chunk* chunk, uint32_t size) {
  if (size <= kMaxCachedChunk) {
    if (ThreadCache* tc = cacheForThread()) {
      Bin& bin = tc->bins[classForChunk(size)];
      if (countOf(bin) < bin.cap && tc->bytes + size <= kCacheBudget)
        pushCached(tc, bin, chunk, size);
      else
        freeToFullCache(tc, bin, chunk, size);
      return;
    }
  }
  RamLock guard;
  returnLocked(chunk);
}

}  // namespace

uint32_t cachedChunks() {
  RamLock guard;
  uint32_t n = 0;
  for (ThreadCache* tc = gCaches; tc; tc = tc->next)
    for (const Bin& bin : tc->bins) n += countOf(bin);
  return n;
}

uint32_t cachedChunksOfThisThread() {
  auto* tc = static_cast<ThreadCache*>(platform::threadCache());
  uint32_t n = 0;
  if (isRealCache(tc))
    for (const Bin& bin : tc->bins) n += countOf(bin);
  return n;
}

void refuseRegions(uint32_t count, bool persistent) {
  gRefuseForever.store(persistent, std::memory_order_relaxed);
  gRefusedRegions.store(count, std::memory_order_relaxed);
}

void koRamReadSettings() {
  char value[16];
  uint32_t len = platform::getEnv("KO_RAM_CACHE", value, sizeof value);
  if (len == 0 || len >= sizeof value) return;
  for (uint32_t i = 0; i < len; ++i)
    if (value[i] >= 'A' && value[i] <= 'Z') value[i] = static_cast<char>(value[i] - 'A' + 'a');
  if (!std::strcmp(value, "0") || !std::strcmp(value, "off") || !std::strcmp(value, "no") || !std::strcmp(value, "false"))
    gCacheOn.store(false, std::memory_order_relaxed);
}

void koRamThreadDetach() {
  auto* tc = static_cast<ThreadCache*>(platform::threadCache());
  if (tc == &gDeadCache) return;
  if (tc)
    dropCache(tc, &gDeadCache);
  else
    platform::setThreadCache(&gDeadCache);
  RamLock guard;
  trimSpareLocked(kIdleSpareBlocks);
}

void koRamProcessDetach() {
  gCacheOn.store(false, std::memory_order_relaxed);
  RamLock guard;
  // Other threads' caches stay allocated (a thread that still runs keeps its pointer), but
  // empty; with caching off nothing is cached again.
  for (ThreadCache* tc = gCaches; tc; tc = tc->next) flushLocked(tc);
}

}  // namespace ram

using namespace ram;

void* ramAlloc(uint32_t size) {
  auto* tc = static_cast<ThreadCache*>(platform::threadCache());
  if (size <= kMaxCachedRequest && tc && cacheOn()) {
    if (platform::memoryFaultDue()) {
      failRequest();
      return nullptr;
    }
    uint32_t k = classForRequest(size);
    Bin& bin = tc->bins[k];
    if (Chunk* c = bin.head) {
      bin.head = cachedNext(c);
      setCount(bin, countOf(bin) - 1);
      tc->bytes -= chunkSize(c);
      return toCaller(c, size);
    }
    return tc != &gDeadCache ? refill(tc, k, size) : allocDirect(size);
  }
  return allocSlow(size);
}

void* ramAllocZ(uint32_t size) {
  void* p = ramAlloc(size);
  if (p) std::memset(p, 0, size);
  return p;
}

char* ramAllocStr(const char* str) {
  size_t length = std::strlen(str);
  if (length >= kMaxRequest) {
    failRequest();
    return nullptr;
  }
  return ramAllocStr(str, static_cast<uint32_t>(length));
}

char* ramAllocStr(const void* bytes, uint32_t length) {
  if (length >= kMaxRequest) {
    failRequest();
    return nullptr;
  }
  auto* p = static_cast<char*>(ramAlloc(length + 1));
  if (!p) return nullptr;
  std::memcpy(p, bytes, length);
  p[length] = '\0';
  return p;
}

void ramFree(void* p) {
  if (!p) return;
  Chunk* chunk = Chunk::fromPayload(p);
  uint32_t size = chunkSize(chunk);
  auto* tc = static_cast<ThreadCache*>(platform::threadCache());
  if (size <= kMaxCachedChunk && tc && cacheOn()) {
    Bin& bin = tc->bins[classForChunk(size)];
    if (countOf(bin) < bin.cap && tc->bytes + size <= kCacheBudget) {
      pushCached(tc, bin, chunk, size);
      return;
    }
    if (tc != &gDeadCache) {
      freeToFullCache(tc, bin, chunk, size);
      return;
    }
  }
  freeSlow(chunk, size);
}

uint32_t ramSize(const void* p) { return requestedSize(Chunk::fromPayload(const_cast<void*>(p))); }

KoStatus ramResize(void** pp, uint32_t size) {
  Chunk* chunk = Chunk::fromPayload(*pp);
  lockRam();
  if (size > kMaxRequest) {
    koRecordMemoryError();
    unlockRam();
    return KoStatusFailed;
  }
  RamBlock* b = ownerOf(chunk);
  uint32_t s = chunkSize(chunk);
  uint32_t oldSize = requestedSize(chunk);
  uint32_t c = chunkSizeFor(size);
  if (c > s) {
    if (platform::memoryFaultDue()) {
      koRecordMemoryError();
      unlockRam();
      return KoStatusFailed;
    }
    Chunk* nb = followingChunk(chunk);
    if (reinterpret_cast<char*>(nb) < blockEnd(b) && !isUsed(nb) && s + chunkSize(nb) >= c) {
      unlinkFree(b, nb);
      if (nb == b->nextFit) b->nextFit = b->freeHead;
      takeFreeBytes(b, chunkSize(nb));
      s += chunkSize(nb);
    } else if (Chunk* grown = growLoneBlock(chunk, c)) {
      chunk = grown;
      b = ownerOf(chunk);
      s = chunkSize(chunk);
    } else {
      unlockRam();
      void* moved = ramAlloc(size);
      if (!moved) return KoStatusFailed;
      std::memcpy(moved, *pp, oldSize);
      ramFree(*pp);
      *pp = moved;
      return KoStatusOk;
    }
  }
  if (s - c > kMinChunk) {
    Chunk* tail = chunkAt(reinterpret_cast<char*>(chunk) + c);
    openHeader(tail);
    storeSizeWord(tail, s - c);
    pushFree(b, tail);
    giveFreeBytes(b, s - c);
    linkRoom(b);
    s = c;
  }
  storeSizeWord(chunk, usedSizeWord(s, size));
  poisonForCaller(chunk, size);
  *pp = chunk->payload();  // a lone block may have moved with its region
  unlockRam();
  return KoStatusOk;
}

KoStatus ramResizeZ(void** pp, uint32_t size) {
  uint32_t oldSize = ramSize(*pp);
  if (ramResize(pp, size)) return KoStatusFailed;
  if (size > oldSize) std::memset(static_cast<char*>(*pp) + oldSize, 0, size - oldSize);
  return KoStatusOk;
}

// A region straight from the system; before giving up, the calling thread's cached chunks
// go back to their blocks (which may give whole blocks back), and the request is tried again.
static void* bigRegion(uint32_t size, void* resizing) {
  auto attempt = [&] { return resizing ? platform::regionResize(resizing, size) : platform::regionAlloc(size); };
  void* p = attempt();
  if (!p) {
    RamLock guard;
    if (flushOwnCacheLocked()) p = attempt();
    if (!p) koRecordMemoryError();
  }
  return p;
}

void* ramAllocHuge(uint32_t size) {
  if (platform::memoryFaultDue()) {
    failRequest();
    return nullptr;
  }
  void* p = bigRegion(size, nullptr);
  if (!p) return nullptr;
  gBigOut.fetch_add(1, std::memory_order_relaxed);
  return p;
}

KoStatus ramResizeHuge(void** pp, uint32_t size) {
  if (platform::memoryFaultDue()) {
    failRequest();
    return KoStatusFailed;
  }
  void* p = bigRegion(size, *pp);
  if (!p) return KoStatusFailed;
  *pp = p;
  return KoStatusOk;
}

void ramFreeHuge(void* p) {
  if (!p) return;
  gBigOut.fetch_sub(1, std::memory_order_relaxed);
  platform::regionFree(p);
}

void* ramAlloc64K() { return ramAllocHuge(65536); }

void ramFree64K(void* p) { ramFreeHuge(p); }

uint16_t ramIsAllocOK() { return platform::largestFreeRegion() > 400000 ? 1 : 0; }

uint16_t ramSetThreadCache(uint16_t on) {
  bool was = gCacheOn.exchange(on != 0, std::memory_order_relaxed);
  if (!on) {
    // The calling thread's cache goes back at once; other threads' caches are no longer
    // used and go back at their next allocator call that misses, or at their exit.
    auto* tc = static_cast<ThreadCache*>(platform::threadCache());
    if (isRealCache(tc)) dropCache(tc, nullptr);
    // The blocks made for the caches become shared blocks: the search walks them too.
    RamLock guard;
    for (RamBlock* b = blockListHead(); b; b = b->next) {
      BlockPrefix* p = prefixOf(b);
      if (!p->klass) continue;
      unlinkRoom(b);
      p->klass = 0;
      gIndex.refresh(b);
    }
  }
  return was ? 1 : 0;
}

uint16_t ramGetThreadCache() { return cacheOn() ? 1 : 0; }

void memCopyHuge(void* dst, const void* src, uint32_t count) {
  auto* d = static_cast<unsigned char*>(dst);
  auto* s = static_cast<const unsigned char*>(src);
  if (d + count <= s || s + count <= d) {
    std::memcpy(d, s, count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) d[i] = s[i];  // overlapping: forward, byte by byte
}

void memFillHuge(void* dst, uint8_t value, uint32_t count) { std::memset(dst, value, count); }

int16_t memCompareHuge(const void* a, const void* b, uint32_t count) {
  int r = count ? std::memcmp(a, b, count) : 0;
  return static_cast<int16_t>(r < 0 ? -1 : r > 0 ? 1 : 0);
}

uint32_t bosMemLock(volatile uint32_t* lockWord) { return platform::atomicSwap32(lockWord, 1) == 0 ? 1 : 0; }

void bosMemUnLock(volatile uint32_t* lockWord) { platform::atomicSwap32(lockWord, 0); }

// What callers hold: chunks out of their blocks, less those that sit in caches, plus the
// huge and 64 KB buffers, and the blocks of the platform's own services.
int32_t koTestLiveAllocations() {
  RamLock guard;
  uint32_t cached = 0;
  for (ThreadCache* tc = gCaches; tc; tc = tc->next)
    for (const Bin& bin : tc->bins) cached += countOf(bin);
  return static_cast<int32_t>(gChunksOut - cached) + gBigOut.load(std::memory_order_relaxed) +
         platform::gHeapBlocks.load(std::memory_order_relaxed);
}

namespace ram {

RamBlock* firstBlock() { return blockListHead(); }

uint32_t pagedRegions() {
  RamLock guard;
  return gPagedRegions;
}

uint32_t spareRegions(uint32_t regionBytes) {
  RamLock guard;
  SpareRegions* spare = spareListFor(regionBytes);
  return spare ? spare->count : 0;
}

uint32_t spareCacheBlocks() { return spareRegions(kClassRegion); }
uint32_t spareMediumBlocks() { return spareRegions(kMediumBlockRegion); }

uint32_t blockFreeBytes(RamBlock* b) {
  RamLock guard;
  return freeBytesOf(b);
}

}  // namespace ram
