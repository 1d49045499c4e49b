// Test hooks: fault injection and allocation counting. Tests walk every failure point of an
// operation by failing its 1st, 2nd, ... memory request until it succeeds, and check that
// the count of live allocations returns to where it was. Unarmed, they cost nothing.
#ifndef KO_TESTHOOKS_H
#define KO_TESTHOOKS_H

#include "ko/kodefs.h"

// Makes the nth memory request from now fail (1 = the next one); 0 disarms. With
// persistent set, every request from the nth on fails until disarmed.
KO_API void koTestFailMemory(uint32_t nth, bool persistent = false);
// True once the armed memory fault has fired.
KO_API bool koTestMemoryFaultFired();
// Chunks, huge buffers and 64 KB buffers currently handed out by the allocator.
KO_API int32_t koTestLiveAllocations();
// Forces the answer of the largest-free-block query (0xFFFFFFFF: ask the system again).
KO_API void koTestSetLargestFree(uint32_t bytes);
// The catalogue message that the string layer reported last (0: none since the last clear)
// and the text of its first placeholder. Tests see through it which report a failure made.
KO_API uint32_t koTestLastMessage(const char** text = nullptr);
KO_API void koTestClearLastMessage();

#endif
