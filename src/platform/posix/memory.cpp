// Regions of the POSIX backend come from the C heap; the largest-free answer is what the
// system could still give: available physical memory, bounded by the address-space limit.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/fault.h"
#include "platform/platform.h"

namespace platform {

void* regionAlloc(size_t bytes) { return std::malloc(bytes); }

void* regionResize(void* region, size_t bytes) { return std::realloc(region, bytes); }

void regionFree(void* region) { std::free(region); }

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
