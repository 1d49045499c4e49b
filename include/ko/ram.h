// The process-wide sub-allocator: small and medium chunks carved from global-heap blocks,
// huge and 64 KB buffers straight from the global heap, and the raw-memory helpers.
// Memory of one family goes back to the same family (ramFree, ramFreeHuge, ramFree64K).
//
// Threads: the allocator is the process's and may be called from any thread at once (a lock
// behind per-thread caches), unless the host switched the static locks off (ko/mds.h).
#ifndef KO_RAM_H
#define KO_RAM_H

#include "ko/kodefs.h"

// Largest request that a chunk's 24-bit size word can describe.
KO_API extern const uint32_t kRamMaxRequest;

KO_API void* ramAlloc(uint32_t size);
KO_API void* ramAllocZ(uint32_t size);
KO_API char* ramAllocStr(const char* str);
KO_API char* ramAllocStr(const void* bytes, uint32_t length);
KO_API void ramFree(void* p);
KO_API KoStatus ramResize(void** pp, uint32_t size);
KO_API KoStatus ramResizeZ(void** pp, uint32_t size);
KO_API uint32_t ramSize(const void* p);

KO_API void* ramAllocHuge(uint32_t size);
KO_API KoStatus ramResizeHuge(void** pp, uint32_t size);
KO_API void ramFreeHuge(void* p);
KO_API void* ramAlloc64K();
KO_API void ramFree64K(void* p);
KO_API uint16_t ramIsAllocOK();

// Per-thread caches of small chunks in front of the sub-allocator: on unless the host sets
// the environment variable KO_RAM_CACHE to 0 (or off, no, false) before the library loads.
// ramSetThreadCache switches them on (1) or off (0) for the whole process and returns the
// previous setting; switching off gives the calling thread's cached chunks back to their
// blocks at once, other threads' at their next request or free, or at their exit. With
// the caches off every request takes the shared blocks' road (under the lock) alone.
KO_API uint16_t ramSetThreadCache(uint16_t on);
KO_API uint16_t ramGetThreadCache();

KO_API void memCopyHuge(void* dst, const void* src, uint32_t count);
KO_API void memFillHuge(void* dst, uint8_t value, uint32_t count);
KO_API int16_t memCompareHuge(const void* a, const void* b, uint32_t count);

KO_API uint32_t bosMemLock(volatile uint32_t* lockWord);
KO_API void bosMemUnLock(volatile uint32_t* lockWord);

// Typed convenience for resizing a pointer of any type in place.
template <typename T>
inline KoStatus ramResize(T** pp, uint32_t size) { return ramResize(reinterpret_cast<void**>(pp), size); }
template <typename T>
inline KoStatus ramResizeZ(T** pp, uint32_t size) { return ramResizeZ(reinterpret_cast<void**>(pp), size); }
template <typename T>
inline KoStatus ramResizeHuge(T** pp, uint32_t size) { return ramResizeHuge(reinterpret_cast<void**>(pp), size); }

#endif
