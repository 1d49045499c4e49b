/*
 * Every failure the layer reports goes to the calling thread's error list, and a copy of the last
 * one is also kept in a thread-local record. bosReportFileError picks a catalogue message from a
 * runtime file-error class and then calls bosReportError. bosNativeErrorText formats a system
 * error number for callers.
 */
#include "os/boserr.h"

#include <cstdio>
#include <cstring>

#include "ko/bos.h"
#include "ko/koerror.h"
#include "ko/oshooks.h"
#include "ko/wingetst.h"
#include "os/bosint.h"

namespace {

// The calling thread's last report, for the tests and for callers that absorb one kind.
thread_local KoTestReport tLastReport;

// Copies at most size - 1 bytes and always terminates the copy, so size must be at least 1; a null
// src gives an empty text.
void copyText(char* dst, size_t size, const char* src) {
  size_t n = src ? std::strlen(src) : 0;
  if (n >= size) n = size - 1;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

KoStatus bosReportError(uint16_t id, int32_t native, const char* text1, const char* text2) {
  // The thread-local copy is filled before posting, so bosLastReportId sees this report whichever
  // error list is installed.
  tLastReport.id = id;
  tLastReport.native = native;
  copyText(tLastReport.text1, sizeof tLastReport.text1, text1);
  copyText(tLastReport.text2, sizeof tLastReport.text2, text2);
  // The catalogue text with the system's own error number, then its placeholders in order.
  char text[kWinGetStringMax + 1];
  winGetString(text, id);
  KoError& record = addDatabaseError(id, native, text, ErrTypeError);
  if (text1) record << text1;
  if (text2) record << text2;
  return KoStatusFailed;
}

KoStatus bosReportFileError(const platform::FileError& err, const char* name) {
  uint16_t id;
  switch (err.code) {
    case platform::kFileErrNotFound:
      id = kMsgNotFound;
      break;
    case platform::kFileErrBadHandle:
      id = kMsgBadHandle;
      break;
    case platform::kFileErrNoMemory:
      id = kMsgNoMemoryForCommand;
      break;
    case platform::kFileErrAccess:
      id = kMsgAccessDenied;
      break;
    case platform::kFileErrTooManyOpen:
      id = kMsgTooManyOpen;
      break;
    case platform::kFileErrLocked:
      id = kMsgRegionLocked;
      break;
    default:
      id = kMsgIoError;
      break;
  }
  // A null name still fills the "%s1" placeholder, with an empty text.
  return bosReportError(id, err.native, name ? name : "");
}

uint32_t bosNativeErrorText(int32_t native, char* out, uint32_t capacity) {
  // With zero capacity nothing is written, not even a terminator.
  if (!capacity) return 0;
  char text[512];
  uint32_t length = platform::systemErrorText(native, text, sizeof text);
  // Win32 ends its texts with a line end.
  while (length && std::strchr(" \t\r\n", text[length - 1])) --length;
  // An error number with no text gives a fallback, e.g. native 5 → "Unknown error 5" (15 bytes).
  if (!length) length = static_cast<uint32_t>(std::snprintf(text, sizeof text, "Unknown error %d", native));
  // Leaves one byte for the terminator: capacity 8 keeps "Unknown" (7 bytes) and never splits a
  // two-byte character.
  length = bosCutAtCharacter(text, length, capacity - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
  return length;
}

uint16_t bosLastReportId() { return tLastReport.id; }

// Only the id is reset, which is what marks "no report"; the copied texts stay in the record.
void bosClearLastReport() { tLastReport.id = 0; }

void koTestLastReport(KoTestReport* out) { *out = tLastReport; }

void koTestClearLastReport() { tLastReport.id = 0; }
