// The one interface between kocore and the operating system. Everything outside
// src/platform reaches the system through these services; one backend per target
// (posix/, win32/) implements them.
#ifndef KO_PLATFORM_H
#define KO_PLATFORM_H

#include <cstddef>
#include <cstdint>

#include "ko/kodefs.h"

namespace platform {

// --- Memory regions (the global heap): fixed in place for their whole life. ---
// A failed request returns null and leaves an existing region untouched.
void* regionAlloc(size_t bytes);
void* regionResize(void* region, size_t bytes);
void regionFree(void* region);
// Largest block the system could hand out now, in bytes (capped at 0xFFFFFFFF).
uint32_t largestFreeRegion();

// --- Recursive locks, built in storage that the caller owns. ---
void lockInit(void* storage);
void lockEnter(void* storage);
void lockLeave(void* storage);
void lockDestroy(void* storage);

// --- Threads and processes. ---
uint32_t currentThreadId();
uint32_t currentProcessId();
uint32_t atomicSwap32(volatile uint32_t* word, uint32_t value);
// Makes sure the calling thread's exit reaches the library entry as a thread detach.
// Win32 gets that from the loader; the POSIX backend arms a thread-exit hook.
void watchThreadExit();

// --- The message catalogue. ---
// Copies message id into buffer (cut to size - 1 bytes, always terminated) and returns its
// length; an id without a message gives an empty buffer and 0. module is the library's
// instance handle.
uint32_t loadMessage(void* module, uint32_t id, char* buffer, uint32_t size);

// --- Library start. ---
// Sets the character-type locale that the byte-string routines rely on.
void setAnsiCtypeLocale();

}  // namespace platform

#endif
