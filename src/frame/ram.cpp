// The sub-allocator. Blocks of at least 496 bytes (32-bit) come from the global heap and
// are carved into chunks with an 8-byte header; the search is next-fit inside a block,
// merges free neighbours lazily, and a block goes back to the system the moment its last
// chunk is freed. Beside the block list the allocator keeps an index of a bound on
// the largest chunk each block could serve, so a request skips blocks that cannot hold it
// (full ones above all) without visiting them, and still takes the first block in list
// order that can.
#include <cstring>

#include "frame/callpoints.h"
#include "frame/mdsint.h"
#include "frame/ramint.h"
#include "frame/statics.h"
#include "ko/ram.h"
#include "ko/testhooks.h"
#include "platform/fault.h"
#include "platform/platform.h"

const uint32_t kRamMaxRequest = ram::kMaxRequest;

namespace ram {
namespace {

// Bookkeeping kept in front of each block header, outside the block's recorded size.
struct BlockPrefix {
  uint32_t label;      // the block's place in the free-space index
  uint32_t freeBytes;  // sum of the sizes of its free chunks
  uint32_t runBound;   // no run of adjacent free chunks is longer than this
  uint32_t unused;
};
static_assert(sizeof(BlockPrefix) == 16, "prefix keeps the header aligned");

BlockPrefix* prefixOf(RamBlock* b) { return reinterpret_cast<BlockPrefix*>(b) - 1; }

char* blockEnd(RamBlock* b) { return reinterpret_cast<char*>(b) + b->total; }

Chunk* chunkAt(void* p) { return static_cast<Chunk*>(p); }

Chunk* followingChunk(Chunk* c) { return chunkAt(reinterpret_cast<char*>(c) + chunkSize(c)); }

RamBlock*& blockListHead() { return *reinterpret_cast<RamBlock**>(&gPerTaskData[PerTaskRamBlocks]); }

uint32_t gChunksOut = 0;         // chunks handed out, under the allocator lock
std::atomic<int32_t> gBigOut{0};  // huge and 64 KB buffers handed out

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

  void freeArrays() {
    if (tree) platform::regionFree(tree);
    if (blocks) platform::regionFree(blocks);
  }

  // Renumbers the live blocks 0..live-1 in list order into an index of newCapacity leaves.
  bool relabel(uint32_t newCapacity) {
    auto* newTree = static_cast<uint32_t*>(platform::regionAlloc(sizeof(uint32_t) * 2 * newCapacity));
    auto* newBlocks = static_cast<RamBlock**>(platform::regionAlloc(sizeof(RamBlock*) * newCapacity));
    if (!newTree || !newBlocks) {
      if (newTree) platform::regionFree(newTree);
      if (newBlocks) platform::regionFree(newBlocks);
      return false;
    }
    uint32_t n = 0;
    for (RamBlock* b = blockListHead(); b; b = b->next, ++n) {
      newBlocks[n] = b;
      prefixOf(b)->label = n;
    }
    for (uint32_t k = n; k < newCapacity; ++k) newBlocks[k] = nullptr;
    freeArrays();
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
  // leaves for new blocks.
  bool reserve() {
    if (used < capacity) return true;
    uint32_t room = capacity ? capacity : kFirstCapacity;
    while (live + 1 > room / 2) {
      if (room >= kMaxCapacity) return false;
      room *= 2;
    }
    return relabel(room);
  }

  static uint32_t leafValue(RamBlock* b) {
    BlockPrefix* p = prefixOf(b);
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
  c->sizeWord = chunkSize(c);
  c->setNextFree(b->freeHead);
  c->setPrevFree(nullptr);
  if (b->freeHead) b->freeHead->setPrevFree(c);
  b->freeHead = c;
  b->nextFit = c;
}

RamBlock* createBlock(uint32_t c) {
  uint32_t payload = c > kMinArea ? c : kMinArea;
  if (!gIndex.reserve()) return nullptr;
  auto* prefix = static_cast<BlockPrefix*>(platform::regionAlloc(sizeof(BlockPrefix) + kBlockHeader + payload));
  if (!prefix) return nullptr;
  auto* b = reinterpret_cast<RamBlock*>(prefix + 1);
  b->total = payload + kBlockHeader;
  b->next = b->prev = nullptr;
  b->count = 0;
  Chunk* first = chunkAt(reinterpret_cast<char*>(b) + kBlockHeader);
  first->sizeWord = payload;
  first->setNextFree(nullptr);
  first->setPrevFree(nullptr);
  b->freeHead = b->nextFit = first;
  prefix->label = gIndex.used++;
  prefix->freeBytes = prefix->runBound = payload;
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
  uint32_t label = prefixOf(b)->label;
  gIndex.set(label, 0);
  gIndex.blocks[label] = nullptr;
  --gIndex.live;
  platform::regionFree(prefixOf(b));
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
      cur->sizeWord = chunkSize(cur) + chunkSize(nb);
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
  RamBlock* b = chunk->owner;
  uint32_t area = b->total - kBlockHeader;
  if (b->count != 1 || chunkAt(reinterpret_cast<char*>(b) + kBlockHeader) != chunk || chunkSize(chunk) != area)
    return nullptr;
  uint64_t want = static_cast<uint64_t>(area) + area / 2;
  if (want < c) want = c;
  if (want > kMaxChunk) want = kMaxChunk;
  uint32_t newArea = static_cast<uint32_t>(want) & ~(kAlign - 1);
  if (newArea < c) newArea = c;
  auto* prefix = static_cast<BlockPrefix*>(platform::regionResize(prefixOf(b), sizeof(BlockPrefix) + kBlockHeader + newArea));
  if (!prefix) return nullptr;
  auto* moved = reinterpret_cast<RamBlock*>(prefix + 1);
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
  }
  moved->total = newArea + kBlockHeader;
  Chunk* grown = chunkAt(reinterpret_cast<char*>(moved) + kBlockHeader);
  grown->owner = moved;
  grown->sizeWord = (grown->sizeWord & ~0xFFFFFFu) | newArea;
  return grown;
}

void* handOut(RamBlock* b, Chunk* chunk, uint32_t c, uint32_t n) {
  uint32_t s = chunkSize(chunk);
  if (s - c > kMinChunk) {
    Chunk* rest = chunkAt(reinterpret_cast<char*>(chunk) + c);
    rest->sizeWord = s - c;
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
  chunk->sizeWord = usedSizeWord(s, n);
  chunk->owner = b;
  ++b->count;
  ++gChunksOut;
  return chunk->payload();
}

void* allocLocked(uint32_t n) {
  uint32_t c = chunkSizeFor(n);
  RamBlock* b = nullptr;
  Chunk* chunk = nullptr;
  for (uint32_t label = gIndex.findFirst(0, c); label < gIndex.capacity; label = gIndex.findFirst(label + 1, c)) {
    b = gIndex.blocks[label];
    if ((chunk = searchBlock(b, c))) break;
  }
  if (!chunk) {
    b = createBlock(c);
    if (!b) {
      koRecordMemoryError();
      return nullptr;
    }
    appendBlock(b);
    chunk = b->freeHead;
  }
  return handOut(b, chunk, c, n);
}

}  // namespace
}  // namespace ram

using namespace ram;

void* ramAlloc(uint32_t size) {
  KoLockGuard guard(koStatics().ramLock);
  if (size > kMaxRequest || platform::memoryFaultDue()) {
    koRecordMemoryError();
    return nullptr;
  }
  return allocLocked(size);
}

void* ramAllocZ(uint32_t size) {
  void* p = ramAlloc(size);
  if (p) std::memset(p, 0, size);
  return p;
}

char* ramAllocStr(const char* str) {
  size_t length = std::strlen(str);
  if (length >= kMaxRequest) {
    KoLockGuard guard(koStatics().ramLock);
    koRecordMemoryError();
    return nullptr;
  }
  return ramAllocStr(str, static_cast<uint32_t>(length));
}

char* ramAllocStr(const void* bytes, uint32_t length) {
  if (length >= kMaxRequest) {
    KoLockGuard guard(koStatics().ramLock);
    koRecordMemoryError();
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
  KoLockGuard guard(koStatics().ramLock);
  RamBlock* b = chunk->owner;
  --gChunksOut;
  if (--b->count == 0) {
    releaseBlock(b);
    return;
  }
  uint32_t s = chunkSize(chunk);
  pushFree(b, chunk);
  giveFreeBytes(b, s);
}

uint32_t ramSize(const void* p) { return requestedSize(Chunk::fromPayload(const_cast<void*>(p))); }

KoStatus ramResize(void** pp, uint32_t size) {
  Chunk* chunk = Chunk::fromPayload(*pp);
  KoCriticalSection& lock = koStatics().ramLock;
  lock.enter();
  if (size > kMaxRequest) {
    koRecordMemoryError();
    lock.leave();
    return KoStatusFailed;
  }
  RamBlock* b = chunk->owner;
  uint32_t s = chunkSize(chunk);
  uint32_t oldSize = requestedSize(chunk);
  uint32_t c = chunkSizeFor(size);
  if (c > s) {
    if (platform::memoryFaultDue()) {
      koRecordMemoryError();
      lock.leave();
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
      b = chunk->owner;
      s = chunkSize(chunk);
    } else {
      lock.leave();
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
    tail->sizeWord = s - c;
    pushFree(b, tail);
    giveFreeBytes(b, s - c);
    s = c;
  }
  chunk->sizeWord = usedSizeWord(s, size);
  *pp = chunk->payload();  // a lone block may have moved with its region
  lock.leave();
  return KoStatusOk;
}

KoStatus ramResizeZ(void** pp, uint32_t size) {
  uint32_t oldSize = ramSize(*pp);
  if (ramResize(pp, size)) return KoStatusFailed;
  if (size > oldSize) std::memset(static_cast<char*>(*pp) + oldSize, 0, size - oldSize);
  return KoStatusOk;
}

static void recordMemoryErrorLocked() {
  KoLockGuard guard(koStatics().ramLock);
  koRecordMemoryError();
}

void* ramAllocHuge(uint32_t size) {
  void* p = platform::memoryFaultDue() ? nullptr : platform::regionAlloc(size);
  if (!p) {
    recordMemoryErrorLocked();
    return nullptr;
  }
  gBigOut.fetch_add(1, std::memory_order_relaxed);
  return p;
}

KoStatus ramResizeHuge(void** pp, uint32_t size) {
  void* p = platform::memoryFaultDue() ? nullptr : platform::regionResize(*pp, size);
  if (!p) {
    recordMemoryErrorLocked();
    return KoStatusFailed;
  }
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

int32_t koTestLiveAllocations() {
  KoLockGuard guard(koStatics().ramLock);
  return static_cast<int32_t>(gChunksOut) + gBigOut.load(std::memory_order_relaxed);
}

namespace ram {

RamBlock* firstBlock() { return blockListHead(); }

uint32_t blockFreeBytes(RamBlock* b) {
  KoLockGuard guard(koStatics().ramLock);
  return freeBytesOf(b);
}

}  // namespace ram
