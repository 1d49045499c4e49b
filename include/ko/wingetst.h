// Strings of the library's message catalogue, loaded by id.
//
// Threads: may run on any thread at once; each caller passes its own buffer.
#ifndef KO_WINGETST_H
#define KO_WINGETST_H

#include "ko/kodefs.h"

// Longest catalogue string winGetString hands out, terminator excluded.
constexpr uint32_t kWinGetStringMax = 511;

// Copies catalogue string id into buffer (which holds kWinGetStringMax + 1 bytes) and returns
// its length; an id without a string gives an empty buffer and 0.
KO_API uint32_t winGetString(char* buffer, uint32_t id);

#endif
