// Test hooks of the core layer: the allocator's count of what is handed out, which the
// fault walks compare before and after an operation, and the string layer's last report.
// Not part of the library's API, like ko/testhooks.h (which says how tests reach them).
//
// Threads: the live count may be read from any thread; the string layer's last report is
// one process-wide record: read it while no other thread reports.
#ifndef KO_COREHOOKS_H
#define KO_COREHOOKS_H

#include "ko/kodefs.h"

// Chunks, huge buffers and 64 KB buffers currently handed out by the allocator, and the
// blocks that the platform's own services (the Linux registry and initialisation files)
// hold.
int32_t koTestLiveAllocations();

// The catalogue message that the string layer reported last (0: none since the last clear)
// and the text of its first placeholder. Tests see through it which report a failure made.
uint32_t koTestLastMessage(const char** text = nullptr);
void koTestClearLastMessage();

#endif
