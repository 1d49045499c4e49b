// How the operating-system layer reports its failures: catalogue messages (ko/messages.h)
// posted with their texts, and the runtime's error classes mapped to them. Every report of
// the layer goes through these two functions.
#ifndef KO_OS_BOSERR_H
#define KO_OS_BOSERR_H

#include "ko/kodefs.h"
#include "ko/messages.h"
#include "platform/platform.h"

// Posts catalogue message id with its placeholder texts (null: none) and the system's own
// error number; returns KoStatusFailed.
KoStatus bosReportError(uint16_t id, int32_t native = 0, const char* text1 = nullptr, const char* text2 = nullptr);

// Posts the message of a failed runtime call: its error class picks the message, name (if
// any) fills "%s1".
KoStatus bosReportFileError(const platform::FileError& err, const char* name = nullptr);

// The id of the calling thread's last report of the layer (0: none since it was cleared),
// whatever error list is installed: callers that absorb one kind of failure look here.
uint16_t bosLastReportId();
void bosClearLastReport();

#endif
