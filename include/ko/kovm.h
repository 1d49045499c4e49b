// The process's shared read cache over files of the operating-system layer: 8192-byte
// pages in 64 KB chunks, chosen least recently used, with writes going through to the
// file first so that the cache never holds data the file lacks.
//
// Threads: the cache is the process's and may be used from any thread: every call takes its
// lock (unless the host switched the static locks off, ko/mds.h).
#ifndef KO_KOVM_H
#define KO_KOVM_H

#include "ko/kodefs.h"

// 1: the read must not evict a page to make room (a full cache reads directly).
enum VmHintType : uint32_t { VmHintNone = 0, VmHintNoEvict = 1 };

// Creates the process's cache with room for 8 pages per chunk (at most 8191 chunks), or
// shares the existing one (the count is then ignored). Null on failure.
KO_API void* bvmInit(uint16_t chunkCount);
// Drops one reference; the last frees the cache.
KO_API void bvmTerm(void* cache);
// Reads up to length bytes at offset; fewer at the end of the file.
KO_API KoStatus bvmFileRead(void* cache, int32_t handle, int32_t offset, void* buffer, uint32_t length,
                            uint32_t* countRead, VmHintType hint);
// Writes to the file, then updates the cached copies.
KO_API KoStatus bvmFileWrite(void* cache, int32_t handle, int32_t offset, const void* data, uint32_t length);
// Drops every cached page of the file; flush before a handle is closed or reused.
KO_API KoStatus bvmFlush(void* cache, int32_t handle);
// Flushes, then closes the file. Handle 0: nothing to do.
KO_API KoStatus bvmFileClose(void* cache, int32_t handle);

#endif
