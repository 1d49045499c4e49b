// Giving up the processor: the spin lock's pause between rounds and the wait of a thread
// that meets a lock or the task's settings being created by another thread.
#include "ko/kosemaph.h"
#include "platform/platform.h"

void koThreadYield(uint32_t milliseconds) { platform::sleepFor(milliseconds); }
