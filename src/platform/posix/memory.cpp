// Regions of the POSIX backend come from the C heap, page regions from anonymous mappings;
// the largest-free answer is what the system could still give: available physical memory,
// bounded by the address-space limit. The backend's own services take their blocks from
// the C heap too (heapAlloc).
// Large regions are advised to use huge pages where the system makes them on request: a
// driver's table of many megabytes is read all over (rows in sorted order), and with 4 KB
// pages nearly every such read would miss the TLB as well as the cache.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

#include <cstdlib>
#include <cstring>

#include "platform/fault.h"
#include "platform/platform.h"

namespace platform {

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// The whole huge pages inside a region (the C heap maps a large block by itself, so the
// advice touches nothing else). Advice the system does not take changes nothing.
void* adviseHugePages(void* region, size_t bytes) {
  if (region && bytes >= 2 * kHugePage) {
    const uintptr_t start = (reinterpret_cast<uintptr_t>(region) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(region) + bytes) & ~(kHugePage - 1);
    if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
  return region;
}

}  // namespace

void* regionAlloc(size_t bytes) { return adviseHugePages(std::malloc(bytes), bytes); }

void* regionResize(void* region, size_t bytes) { return adviseHugePages(std::realloc(region, bytes), bytes); }

void regionFree(void* region) { std::free(region); }

void* pagesAlloc(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void* pagesResize(void* pages, size_t oldBytes, size_t newBytes) {
  void* p = mremap(pages, oldBytes, newBytes, MREMAP_MAYMOVE);
  return p == MAP_FAILED ? nullptr : p;
}

void pagesFree(void* pages, size_t bytes) { munmap(pages, bytes); }

void* heapAlloc(size_t bytes) {
  if (memoryFaultDue()) return nullptr;
  void* block = std::malloc(bytes ? bytes : 1);
  if (block) gHeapBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void* heapAllocZero(size_t bytes) {
  void* block = heapAlloc(bytes);
  if (block) std::memset(block, 0, bytes);
  return block;
}

char* heapCopy(const char* bytes, size_t length) {
  char* copy = static_cast<char*>(heapAlloc(length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

void* heapResize(void* block, size_t bytes) {
  if (!block) return heapAlloc(bytes);
  if (memoryFaultDue()) return nullptr;
  return std::realloc(block, bytes ? bytes : 1);
}

void heapFree(void* block) {
  if (!block) return;
  gHeapBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

uint32_t largestFreeRegion() {
  uint32_t forced = gForcedLargestFree.load(std::memory_order_relaxed);
  if (forced != 0xFFFFFFFFu) return forced;
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  uint64_t bytes = (pages > 0 && pageSize > 0) ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < bytes) bytes = limit.rlim_cur;
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

}  // namespace platform
