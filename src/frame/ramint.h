// Layout of the sub-allocator's blocks and chunks. Every constant derives from the word
// size: the 32-bit DLL gets the classic 24-byte block header, 8-byte chunk header, 4-byte
// rounding and 496-byte smallest region; 64-bit builds get pointer-sized fields and
// 16-byte aligned chunks.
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
  uint32_t count;     // chunks handed out
};

constexpr uint32_t kBlockHeader = sizeof(RamBlock);
constexpr uint32_t kChunkHeader = 2 * kWord;
constexpr uint32_t kAlign = kWord == 4 ? 4 : 16;
constexpr uint32_t kMinChunk = kChunkHeader + 2 * kWord;  // header + the two free-list links
constexpr uint32_t kMinArea = 59 * kChunkHeader;          // chunk area of the smallest block
constexpr uint32_t kMaxChunk = 0xFFFFFFu & ~(kAlign - 1);  // the size word keeps 24 bits
constexpr uint32_t kMaxRequest = kMaxChunk - kChunkHeader;
constexpr uint32_t kUsedBit = 0x80000000u;

static_assert(kBlockHeader == 6 * kWord, "block header is six words");
static_assert(kBlockHeader % kAlign == 0, "chunks start aligned");

struct Chunk {
  uint32_t sizeWord;  // bits 0-23 size with header; bit 31 used; bits 24-30 slack while used
  RamBlock* owner;

  void* payload() { return reinterpret_cast<char*>(this) + kChunkHeader; }
  static Chunk* fromPayload(void* p) { return reinterpret_cast<Chunk*>(static_cast<char*>(p) - kChunkHeader); }
  // While free, the first two words of the payload link the block's free list.
  Chunk** links() { return static_cast<Chunk**>(payload()); }
  Chunk* nextFree() { return links()[0]; }
  Chunk* prevFree() { return links()[1]; }
  void setNextFree(Chunk* c) { links()[0] = c; }
  void setPrevFree(Chunk* c) { links()[1] = c; }
};

static_assert(sizeof(Chunk) == kChunkHeader, "chunk header is two words");

inline uint32_t chunkSize(const Chunk* c) { return c->sizeWord & 0xFFFFFFu; }
inline bool isUsed(const Chunk* c) { return (c->sizeWord & kUsedBit) != 0; }
inline uint32_t slackOf(const Chunk* c) { return (c->sizeWord >> 24) & 0x7Fu; }
inline uint32_t requestedSize(const Chunk* c) { return chunkSize(c) - slackOf(c); }

// Chunk size for a request of n bytes (n <= kMaxRequest): header added, rounded, at least
// the smallest chunk.
inline uint32_t chunkSizeFor(uint32_t n) {
  uint32_t c = (n + kChunkHeader + kAlign - 1) & ~(kAlign - 1);
  return c < kMinChunk ? kMinChunk : c;
}

// A handed-out chunk's size word: bit 31 set, the slack (size - n) in bits 24-30.
inline uint32_t usedSizeWord(uint32_t size, uint32_t n) { return size | ((size - n + 128u) << 24); }

// Inspection for tests and diagnostics.
RamBlock* firstBlock();
uint32_t blockFreeBytes(RamBlock* b);

}  // namespace ram

#endif
