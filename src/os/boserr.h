// How the operating-system layer reports its failures: the catalogue messages it posts and
// the mapping of the runtime's error classes to them. Every report of the layer goes
// through these two functions.
#ifndef KO_FILES_BOSERR_H
#define KO_FILES_BOSERR_H

#include "ko/kodefs.h"
#include "platform/platform.h"

enum BosMessage : uint16_t {
  kMsgCannotCreate = 1501,     // "Cannot create file '%s1'."
  kMsgCannotDelete = 1502,     // "Cannot delete file: '%s1'."
  kMsgNoMemory = 1503,         // "Not enough memory for this command."
  kMsgCannotSetCwd = 1504,     // "Cannot set current working directory to '%s1'."
  kMsgDiskFull = 1506,         // "Insufficient disk space."
  kMsgBadHandle = 1507,        // "Invalid file handle."
  kMsgAccessDenied = 1508,     // "Access to file denied '%s1'."
  kMsgNotFound = 1509,         // "File not found '%s1'."
  kMsgRegionLocked = 1512,     // "Whole or part of the region has already been locked."
  kMsgNameTooLong = 1524,      // "File name is too long: '%s1'."
  kMsgCannotOpen = 30040,      // "Cannot open file '%s1'."
  kMsgIoError = 30041,         // "Error on input or output to a file."
  kMsgCannotRename = 30042,    // "Cannot rename '%s1' to '%s2'."
  kMsgTooManyOpen = 30045      // "The maximum number of files are already open."
};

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
