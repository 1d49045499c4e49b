// Files by handle and by name, the enumerations, the environment, modules, the clock and
// the keyboard check of the operating-system layer.
#include "ko/bos.h"

#include <cstring>

#include "os/boserr.h"
#include "os/bosint.h"
#include "ko/ram.h"
#include "platform/platform.h"

namespace {

// A write of 100000 bytes goes out as 65534 and then 34466, each checked on its own before the
// next.
constexpr uint32_t kWritePiece = 65534;  // each piece's count fits 16 bits

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Makes the unique temporary file of bosFileOpen's bits 0x40/0x80 and puts its full name
// into name (260 bytes). With fd, the file is made open and goes with the descriptor it
// gets (platform::openTempFile); otherwise it is made closed. On failure name is left
// alone and where tells which directory could not take the file.
bool makeTemporaryFile(char* name, bool otherDisk, int32_t* fd, platform::FileError* err, char* where) {
  char dir[kBosMaxPath + 1];
  // Without a temporary directory nothing is made: the error reads as not found and where is left
  // empty.
  if (!platform::tempDirectory(dir, sizeof dir)) {
    *err = platform::FileError{platform::kFileErrNotFound, 0};
    std::strcpy(where, "");
    return false;
  }
  // Drops a file this call made: one that goes with its descriptor goes by closing it.
  auto drop = [fd](const char* made, int32_t descriptor) {
    platform::FileError ignored;
    if (fd) {
      platform::fileClose(descriptor, &ignored);
    } else {
      platform::fileRemove(made, &ignored);
    }
  };
  // made holds the platform's name for the file; it reaches name only after the full path is
  // formed.
  char made[260];
  int32_t descriptor = -1;
  // With fd the descriptor is kept in descriptor and success means it is not negative; without,
  // createTempFile's own answer decides.
  bool ok = fd ? (descriptor = platform::openTempFile(dir, made, sizeof made, err)) >= 0
               : platform::createTempFile(dir, made, sizeof made, err);
  if (!ok) {
    std::strcpy(where, dir);
    return false;
  }
  // Only where there are drive letters: C through H are tried in order, and the first fixed disk
  // other than the first file's drive that takes a file wins; if none does, the first file stays.
  if (otherDisk && platform::kDriveLetters) {
    for (char letter = 'C'; letter <= 'H'; ++letter) {
      if (letter == asciiUpper(made[0]) || !platform::isFixedDisk(letter)) continue;
      // Only once the root took a file does the first one go: a root that refuses (as
      // system drives do for plain users) leaves the first file in use.
      char root[4] = {letter, ':', platform::kPathSeparator, '\0'};
      char other[260];
      platform::FileError ignored;
      int32_t otherDescriptor = -1;
      if (fd ? (otherDescriptor = platform::openTempFile(root, other, sizeof other, &ignored)) >= 0
             : platform::createTempFile(root, other, sizeof other, &ignored)) {
        // The first file goes before its name is overwritten, and the other file's descriptor
        // replaces it; errors from other drives are dropped.
        drop(made, descriptor);
        std::strcpy(made, other);
        descriptor = otherDescriptor;
        break;
      }
    }
  }
  char full[kBosMaxPath + 1];
  // The length is counted within made's 260 bytes; a name over kBosMaxPath, or one bosFullPath
  // rejects, is dropped and reported as an I/O error in dir.
  uint32_t len = bosBoundedLength(made, sizeof made);
  if (len > kBosMaxPath || !bosFullPath(bosPlatformRules(), made, len, full, false)) {
    // a name the layer could not hand on whole
    drop(made, descriptor);
    *err = platform::FileError{platform::kFileErrIo, 0};
    std::strcpy(where, dir);
    return false;
  }
  // Only on success do name and *fd change; without fd the file exists closed and bosFileOpen
  // opens it by name.
  std::strcpy(name, full);
  if (fd) *fd = descriptor;
  return true;
}

bool isRooted(const char* name) {
  // A leading separator roots the name; with drive letters so does a letter and colon, so "c:x"
  // counts as rooted too.
  if (name[0] == platform::kPathSeparator) return true;
  return platform::kDriveLetters && isAsciiLetter(name[0]) && name[1] == ':';
}

// Retries a failed open in each directory of PATH. Empty entries are skipped (they would
// name the root or the current directory), and so is an entry that would make the name
// longer than a name may be. -2: PATH could not be copied (the memory error is raised).
int32_t openAlongPath(const char* systemName, uint32_t how) {
  // With a null buffer getEnv gives the value's length; a length of 0 ends the search with -1
  // before anything is allocated.
  uint32_t len = platform::getEnv("PATH", nullptr, 0);
  if (!len) return -1;
  char* list = static_cast<char*>(ramAlloc(len + 1));
  if (!list) return -2;
  // A second read with another length means PATH changed between the two; the search gives up
  // rather than work on a cut value.
  if (platform::getEnv("PATH", list, len + 1) != len) {  // changed meanwhile
    ramFree(list);
    return -1;
  }
  uint32_t nameLen = static_cast<uint32_t>(std::strlen(systemName));
  int32_t fd = -1;
  // Each pass takes one entry, from i to the next list separator or the end, stepping by
  // bosCharWidth; the loop stops at the first candidate that opens.
  for (uint32_t i = 0; i < len && fd < 0;) {
    uint32_t end = i;
    while (end < len && list[end] != platform::kPathListSeparator) end += bosCharWidth(list, end, len);
    uint32_t dirLen = end - i;
    i = end + 1;
    if (!dirLen) continue;
    const char* dir = list + (end - dirLen);
    // Example: entry "/usr/bin" and name "tool" need a separator, giving "/usr/bin/tool", 8 + 1 +
    // 4 = 13 bytes, checked against kBosMaxPath first.
    bool sep = !bosEndsWithSeparator(dir, dirLen, platform::kPathSeparator);
    if (dirLen + sep + nameLen > kBosMaxPath) continue;
    char candidate[kBosMaxPath + 1];
    std::memcpy(candidate, dir, dirLen);
    if (sep) candidate[dirLen] = platform::kPathSeparator;
    std::memcpy(candidate + dirLen + sep, systemName, nameLen + 1);
    platform::FileError ignored;
    // Each candidate's error is dropped; bosFileOpen reports the error of its own first open.
    fd = platform::fileOpen(candidate, how, &ignored);
  }
  ramFree(list);
  return fd;
}

}  // namespace

bool bosSystemName(const char* name, char* out, bool toOem) {
  // A length over kBosMaxPath fails with out unwritten; otherwise out gets the name and
  // terminator, so it must hold kBosMaxPath + 1 bytes.
  uint32_t len = bosBoundedLength(name, kBosMaxPath + 1);
  if (len > kBosMaxPath) return false;
  std::memcpy(out, name, len);
  out[len] = '\0';
  if (platform::kFoldNameCase) platform::charUpperBuff(out, len);
  if (toOem) platform::ansiToOem(out, out);
  return true;
}

KoStatus bosFileOpen(char* name, uint32_t mode, int32_t* handle) {
  *handle = 0;
  bool create = (mode & kBosOpenCreate) != 0;
  uint16_t failure = create ? kMsgCannotCreate : kMsgCannotOpen;
  platform::FileError err{platform::kFileErrNone, 0};
  // For a temporary file name is an output: it receives the made file's full name, so its buffer
  // must hold 260 bytes.
  if (mode & (kBosOpenTemporary | kBosOpenTemporaryOtherDisk)) {
    char where[kBosMaxPath + 1];
    // A temporary file to go with its handle is made open in one step, so that it is never
    // left behind, not even by a process killed in between.
    int32_t fd = -1;
    bool goes = (mode & kBosOpenDeleteOnClose) != 0;
    if (!makeTemporaryFile(name, (mode & kBosOpenTemporaryOtherDisk) != 0, goes ? &fd : nullptr, &err, where))
      return bosReportError(failure, err.native, where);
    // Without delete-on-close the file was made closed and falls through to be opened by its new
    // name like any other.
    if (goes) {
      *handle = fd + 1;
      return KoStatusOk;
    }
  }
  char systemName[kBosMaxPath + 1];
  if (!bosSystemName(name, systemName, true)) return bosReportError(failure, 0, name);
  // Creating starts from kOpenCreate and may add new-only and private; opening starts from nothing
  // and adds read-write and exclusive.
  uint32_t how = platform::kOpenCreate;
  if (create) {
    if (mode & kBosOpenNew) how |= platform::kOpenNew;
    if (mode & kBosOpenPrivate) how |= platform::kOpenPrivate;
  } else {
    how = 0;
    if (mode & kBosOpenReadWrite) how |= platform::kOpenReadWrite;
    if (mode & kBosOpenExclusive) how |= platform::kOpenExclusive;
  }
  if (mode & kBosOpenDeleteOnClose) how |= platform::kOpenDeleteOnClose;
  if (mode & kBosOpenRegular) how |= platform::kOpenRegularOnly;
  int32_t fd = platform::fileOpen(systemName, how, &err);
  // PATH is searched only when opening, not creating, and only for a name isRooted does not take
  // as rooted.
  if (fd < 0 && !create && (mode & kBosOpenSearchPath) && !isRooted(systemName)) fd = openAlongPath(systemName, how);
  if (fd < 0 && (mode & (kBosOpenTemporary | kBosOpenTemporaryOtherDisk))) {
    platform::FileError ignored;  // the file this call made would be left to no one
    platform::fileRemove(systemName, &ignored);
  }
  // -2 is openAlongPath's sign that the memory error was already raised, so no second report
  // follows.
  if (fd == -2) return KoStatusFailed;
  if (fd < 0) return bosReportError(failure, err.native, name);
  *handle = fd + 1;
  return KoStatusOk;
}

KoStatus bosCopyAccess(const char* like, int32_t handle) {
  char systemName[kBosMaxPath + 1];
  if (!bosSystemName(like, systemName, true)) return bosReportError(kMsgNameTooLong, 0, like);
  platform::FileError err;
  if (!platform::fileCopyAccess(systemName, handle - 1, &err)) return bosReportFileError(err, like);
  return KoStatusOk;
}

// out gets the name as given, not its converted form, when the platform finds no link or the
// target equals the converted name.
KoStatus bosLinkTarget(const char* name, char* out) {
  char systemName[kBosMaxPath + 1];
  if (!bosSystemName(name, systemName, true)) return bosReportError(kMsgNameTooLong, 0, name);
  char target[4096];
  uint32_t len = platform::fileLinkTarget(systemName, target, sizeof target);
  if (len == 0 || std::strcmp(target, systemName) == 0) {  // not a link: the name as given
    std::strcpy(out, name);
    return KoStatusOk;
  }
  // A target too long for out is reported cut to kBosMaxPath bytes so the message gets a
  // terminated string.
  if (len > kBosMaxPath) {
    target[kBosMaxPath] = '\0';
    return bosReportError(kMsgNameTooLong, 0, target);
  }
  // A real target comes back in OEM form and is converted back with its length, then terminated.
  platform::oemToAnsiBuff(target, out, len);
  out[len] = '\0';
  return KoStatusOk;
}

KoStatus bosFileClose(int32_t handle) {
  if (handle == 0) return KoStatusOk;
  platform::FileError err;
  if (!platform::fileClose(handle - 1, &err)) return bosReportFileError(err);
  return KoStatusOk;
}

namespace {

// A read from at (negative: the current position).
KoStatus readFrom(int32_t handle, int64_t at, void* buffer, uint32_t count, uint32_t* countRead) {
  *countRead = 0;
  platform::FileError err;
  // The platform takes the descriptor, handle - 1; a negative count is an error, otherwise the
  // count read, which may be less than asked.
  int64_t n = platform::fileRead(handle - 1, at, buffer, count, &err);
  if (n < 0) return bosReportFileError(err);
  *countRead = static_cast<uint32_t>(n);
  return KoStatusOk;
}

// A write from at (negative: the current position), in pieces of at most kWritePiece.
KoStatus writeFrom(int32_t handle, int64_t at, const void* data, uint32_t count) {
  platform::FileError err;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Each piece must go out whole: nothing written reads as a full disk, a short write as an I/O
  // error, and bytes already written stay.
  while (count) {
    uint32_t piece = count < kWritePiece ? count : kWritePiece;
    int64_t n = platform::fileWrite(handle - 1, at, p, piece, &err);
    if (n < 0) return bosReportFileError(err);
    if (n == 0) return bosReportError(kMsgDiskFull);
    if (static_cast<uint32_t>(n) < piece) return bosReportError(kMsgIoError);
    p += piece;
    count -= piece;
    // A write at a fixed offset moves that offset; one at the current position relies on the file
    // position advancing.
    if (at >= 0) at += piece;
  }
  return KoStatusOk;
}

}  // namespace

// An offset of -1 reads at the current position; any other is a seek from the start, origin 0,
// before the read.
KoStatus bosFileRead(int32_t handle, int32_t offset, void* buffer, uint32_t count, uint32_t* countRead) {
  *countRead = 0;
  platform::FileError err;
  // A failed positioning is reported: reading on from wherever the file stood would hand
  // back the wrong bytes as if they were asked for.
  if (offset != -1 && platform::fileSeek(handle - 1, offset, 0, &err) < 0) return bosReportFileError(err);
  return readFrom(handle, -1, buffer, count, countRead);
}

KoStatus bosFileWrite(int32_t handle, int32_t offset, const void* data, uint32_t count) {
  platform::FileError err;
  // Same rule as bosFileRead: -1 writes at the current position, anything else seeks from the
  // start first, and a failed seek is reported.
  if (offset != -1 && platform::fileSeek(handle - 1, offset, 0, &err) < 0) return bosReportFileError(err);
  return writeFrom(handle, -1, data, count);
}

KoStatus bosFileReadAt(int32_t handle, uint32_t offset, void* buffer, uint32_t count, uint32_t* countRead) {
  // The unsigned offset widens to a non-negative int64, so these always work at a fixed offset:
  // 0xFFFFFFFF means that byte, not the current position.
  return readFrom(handle, offset, buffer, count, countRead);
}

KoStatus bosFileWriteAt(int32_t handle, uint32_t offset, const void* data, uint32_t count) {
  return writeFrom(handle, offset, data, count);
}

uint32_t bosFileSeek(int32_t handle, int32_t offset, uint16_t origin) {
  platform::FileError err;
  int64_t pos = platform::fileSeek(handle - 1, offset, origin, &err);
  // Failure and any position of 0xFFFFFFFF or more both give 0xFFFFFFFF, so a position past 32
  // bits reads as an error.
  return (pos < 0 || pos >= 0xFFFFFFFF) ? 0xFFFFFFFFu : static_cast<uint32_t>(pos);
}

KoStatus bosFileSize(int32_t handle, uint32_t size) {
  if (handle == 0) return KoStatusOk;
  platform::FileError err;
  if (!platform::fileSetSize(handle - 1, size, &err)) return bosReportFileError(err);
  return KoStatusOk;
}

void bosflush(int32_t handle) {
  if (handle) platform::fileFlush(handle - 1);
}

KoStatus bosRegionLock(int32_t handle, uint16_t unlock, uint32_t offset, uint32_t length) {
  platform::FileError err;
  if (platform::fileLockRegion(handle - 1, offset, length, unlock != 0, &err)) return KoStatusOk;
  // The platform's access error becomes the locked code, so both report as a lock conflict.
  if (err.code == platform::kFileErrAccess) err.code = platform::kFileErrLocked;
  return bosReportFileError(err);
}

namespace {

constexpr char kLockSuffix[] = ".lock";
constexpr uint32_t kLockPollMilliseconds = 10;

// The lock file open read-write: the one there, or a new one made where the name is free.
// -1 with err when neither; kFileErrExists tells of a file made meanwhile by another writer.
int32_t openLockFile(const char* systemName, platform::FileError* err) {
  int32_t fd = platform::fileOpen(systemName, platform::kOpenReadWrite, err);
  // Any failure but not-found ends here; only a missing file leads to creating it as new.
  if (fd >= 0 || err->code != platform::kFileErrNotFound) return fd;
  return platform::fileOpen(systemName, platform::kOpenCreate | platform::kOpenNew, err);
}

}  // namespace

KoStatus bosLockFile(const char* name, uint32_t milliseconds, BosFileLock* lock) {
  lock->handle = 0;
  lock->name[0] = '\0';
  char target[kBosMaxPath + 1];
  // A failed resolution was already reported, so only the status returns; the lock sits beside the
  // real file, whichever link names it.
  if (bosLinkTarget(name, target)) return KoStatusFailed;
  uint32_t len = static_cast<uint32_t>(std::strlen(target));
  if (len + sizeof kLockSuffix - 1 > kBosMaxPath) return bosReportError(kMsgNameTooLong, 0, target);
  std::memcpy(target + len, kLockSuffix, sizeof kLockSuffix);
  char systemName[kBosMaxPath + 1];
  if (!bosSystemName(target, systemName, true)) return bosReportError(kMsgNameTooLong, 0, target);
  // tickCount differences are unsigned, so the timeout holds across wraparound: start 0xFFFFFFF0
  // and now 0x10 give 32 ms.
  uint32_t start = platform::tickCount();
  for (;;) {
    platform::FileError err{platform::kFileErrNone, 0};
    int32_t fd = openLockFile(systemName, &err);
    // Any error other than a file made meanwhile by another writer ends the wait; that one just
    // leads to another try.
    if (fd < 0 && err.code != platform::kFileErrExists) return bosReportError(kMsgCannotCreate, err.native, target);
    if (fd >= 0) {
      // The lock is one byte at offset 0 of the lock file; bosUnlockFile releases the same byte.
      if (platform::fileLockRegion(fd, 0, 1, false, &err)) {
        // A writer that held the lock removes the file as it leaves: the lock of a file
        // that lost its name guards nothing, so the one there now is the one to take.
        if (platform::fileStillNamed(fd, systemName)) {
          lock->handle = fd + 1;
          std::strcpy(lock->name, target);
          return KoStatusOk;
        }
        // A file that lost its name counts as held, so it is closed and the next round opens
        // whatever file is there now.
        err.code = platform::kFileErrLocked;
      }
      platform::FileError ignored;
      platform::fileClose(fd, &ignored);
      // A lock that fails for a reason other than a conflict is reported at once, not waited out;
      // with milliseconds 0 one round is tried.
      if (err.code != platform::kFileErrLocked) return bosReportFileError(err, target);
    }
    if (platform::tickCount() - start >= milliseconds) return bosReportError(kMsgRegionLocked);
    platform::sleepFor(kLockPollMilliseconds);
  }
}

void bosUnlockFile(BosFileLock* lock) {
  if (!lock->handle) return;
  char systemName[kBosMaxPath + 1];
  // A name that no longer converts is still unlocked and closed, but its file is left in place.
  bool named = bosSystemName(lock->name, systemName, true);
  int32_t fd = lock->handle - 1;
  // The handle is cleared before any release, so a second call on the same lock does nothing.
  lock->handle = 0;
  // POSIX removes the name while the lock still guards it; Windows deletes no file that is
  // open, so the file goes after the handle, and stays where another writer has opened it.
  platform::FileError ignored;
  if (named && platform::kNameGoesWhileOpen) platform::fileRemove(systemName, &ignored);
  platform::fileLockRegion(fd, 0, 1, true, &ignored);
  platform::fileClose(fd, &ignored);
  if (named && !platform::kNameGoesWhileOpen) platform::fileRemove(systemName, &ignored);
}

KoStatus bosFileDelete(const char* name) {
  char systemName[kBosMaxPath + 1];
  if (!bosSystemName(name, systemName, true)) return bosReportError(kMsgCannotDelete, 0, name);
  platform::FileError err;
  if (platform::fileRemove(systemName, &err)) {
    // A remove that reports success while bosexist still finds the file is reported as a failed
    // delete; a file already gone counts as deleted.
    if (bosexist(name)) return bosReportError(kMsgCannotDelete, 0, name);
    return KoStatusOk;
  }
  if (err.code == platform::kFileErrNotFound) return KoStatusOk;
  return bosReportError(kMsgCannotDelete, err.native, name);
}

KoStatus bosrname(const char* oldName, const char* newName) {
  char from[kBosMaxPath + 1], to[kBosMaxPath + 1];
  // Both names are converted before anything is touched; either one too long reports the pair.
  if (!bosSystemName(oldName, from, true) || !bosSystemName(newName, to, true))
    return bosReportError(kMsgCannotRename, 0, oldName, newName);
  platform::FileError err;
  if (!platform::fileRename(from, to, &err)) return bosReportError(kMsgCannotRename, err.native, oldName, newName);
  return KoStatusOk;
}

KoStatus bosFileReplace(const char* oldName, const char* newName) {
  char from[kBosMaxPath + 1], to[kBosMaxPath + 1];
  if (!bosSystemName(oldName, from, true) || !bosSystemName(newName, to, true))
    return bosReportError(kMsgCannotRename, 0, oldName, newName);
  platform::FileError err;
  if (!platform::fileReplace(from, to, &err)) return bosReportError(kMsgCannotRename, err.native, oldName, newName);
  return KoStatusOk;
}

uint16_t bosfattr(const char* name) {
  // Results: 0 missing or too long, 2 directory, 1 file, 5 read-only file; ".." is taken as a
  // directory without asking the platform, and the name is not OEM-converted here.
  if (std::strcmp(name, "..") == 0) return 2;
  char systemName[kBosMaxPath + 1];
  uint32_t attributes;
  if (!bosSystemName(name, systemName, false) || !platform::fileAttributes(systemName, &attributes)) return 0;
  if (attributes & platform::kAttrDirectory) return 2;
  return (attributes & platform::kAttrReadOnly) ? 5 : 1;
}

KoStatus bosFileStatus(const char* name, BosFileStatus* status) {
  *status = BosFileStatus{kBosKindNone, 0, 0};
  // A missing file is no error: status stays kind none with zeros and the call succeeds; only a
  // name too long fails.
  char systemName[kBosMaxPath + 1];
  if (!bosSystemName(name, systemName, true)) return bosReportError(kMsgNameTooLong, 0, name);
  platform::FileStatus s;
  if (!platform::fileStatus(systemName, &s)) return KoStatusOk;
  static_assert(uint32_t{platform::kFileRegular} == kBosKindFile && uint32_t{platform::kFileDirectory} == kBosKindDirectory &&
                    uint32_t{platform::kFileLink} == kBosKindLink && uint32_t{platform::kFileOther} == kBosKindOther,
                "the kinds are the platform's");
  *status = BosFileStatus{static_cast<uint16_t>(s.kind), s.size, s.writeTime};
  return KoStatusOk;
}

uint16_t bosexist(const char* name) {
  // Only files, plain or read-only, count: a directory or ".." gives 0.
  uint16_t a = bosfattr(name);
  return (a == 1 || a == 5) ? 1 : 0;
}

// Takes any name as passing without looking at it.
uint16_t bosftest(const char*) { return 1; }

namespace {

// Year, month and day (universal time) of a count of 100-ns intervals since 1601.
void civilDate(uint64_t fileTime, uint32_t* year, uint32_t* month, uint32_t* day) {
  int64_t days = static_cast<int64_t>(fileTime / 10000000u / 86400u) - 134774;  // days since 1970-01-01
  days += 719468;
  // Days are split into 400-year eras of 146097 days with years starting in March, so a leap day
  // ends its year; 1970-01-01 gives era 4, doe 135080, yoe 369, doy 306, mp 10.
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  uint32_t doe = static_cast<uint32_t>(days - era * 146097);
  uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // For 1970-01-01, mp 10 gives day 306 - 306 + 1 = 1 and month 1, and January adds one year: 369
  // + 1600 + 1 = 1970.
  uint32_t mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<uint32_t>(yoe + era * 400 + (*month <= 2));
}

// Writes the last two decimal digits: year 2024 goes out as twoDigits(20) then twoDigits(24),
// giving "2024".
void twoDigits(char* p, uint32_t v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

void copyName(char* out, const char* name) {
  uint32_t n = bosCutAtCharacter(name, bosBoundedLength(name, 260), kBosMaxPath);
  std::memcpy(out, name, n);
  out[n] = '\0';
}

// Every cursor starts with what bosEndEnumeration needs to free it.
enum CursorKind : uint32_t { kFindFiles = 1, kDirectoryNames, kFileSystems };

// Both cursor layouts begin with kind so bosEndEnumeration can read it before knowing which it
// has; found holds the entry last returned and is refilled by findNext.
struct SearchCursor {
  CursorKind kind;
  void* search;
  platform::FindData found;
};

// next is the next drive index, 0 for a, up to 26; drives is the platform's mask, bit n for letter
// a + n.
struct DriveCursor {
  CursorKind kind;
  void* unused;
  uint16_t next;
  uint32_t drives;
};

}  // namespace

// Fills date as MM/DD/YYYY plus terminator, 11 bytes, from the universal write time of the first
// match; size keeps the low 32 bits. No match gives a failed status with no report here.
KoStatus bosFileDateSize(const char* name, char* date, uint32_t* size) {
  platform::FindData found;
  void* search = platform::findFirst(name, &found);
  if (!search) return KoStatusFailed;
  platform::findClose(search);
  *size = static_cast<uint32_t>(found.size);
  uint32_t year, month, day;
  civilDate(found.writeTime, &year, &month, &day);
  twoDigits(date, month);
  date[2] = '/';
  twoDigits(date + 3, day);
  date[5] = '/';
  twoDigits(date + 6, year / 100);
  twoDigits(date + 8, year);
  date[10] = '\0';
  return KoStatusOk;
}

// The first call, with *cursorAddress null, takes buffer as the pattern; each call then puts the
// next name into buffer. The end shows as a null cursor with buffer untouched, also when nothing
// matches.
KoStatus bosFindFiles(unsigned char** cursorAddress, char* buffer) {
  SearchCursor* cursor = reinterpret_cast<SearchCursor*>(*cursorAddress);
  if (!cursor) {
    cursor = static_cast<SearchCursor*>(ramAllocZ(sizeof(SearchCursor)));
    if (!cursor) return KoStatusFailed;
    cursor->kind = kFindFiles;
    cursor->search = platform::findFirst(buffer, &cursor->found);
    if (!cursor->search) {
      ramFree(cursor);
      return KoStatusOk;
    }
    *cursorAddress = reinterpret_cast<unsigned char*>(cursor);
  } else if (!platform::findNext(cursor->search, &cursor->found)) {
    bosEndEnumeration(cursorAddress);
    return KoStatusOk;
  }
  copyName(buffer, cursor->found.name);
  return KoStatusOk;
}

// Lists subdirectories of the current directory, ".." included and "." left out, one per call,
// OEM-to-ANSI converted; an empty name with a null cursor marks the end.
KoStatus bosGetDirectoryNames(void** cursorAddress, char* name) {
  name[0] = '\0';
  SearchCursor* cursor = static_cast<SearchCursor*>(*cursorAddress);
  bool have;
  if (!cursor) {
    cursor = static_cast<SearchCursor*>(ramAllocZ(sizeof(SearchCursor)));
    if (!cursor) return KoStatusFailed;
    cursor->kind = kDirectoryNames;
    cursor->search = platform::findFirst("*.*", &cursor->found);
    if (!cursor->search) {
      ramFree(cursor);
      return KoStatusOk;
    }
    *cursorAddress = cursor;
    have = true;
  } else {
    have = platform::findNext(cursor->search, &cursor->found);
  }
  for (; have; have = platform::findNext(cursor->search, &cursor->found)) {
    const platform::FindData& f = cursor->found;
    if (!(f.attributes & platform::kAttrDirectory) || std::strcmp(f.name, ".") == 0) continue;
    copyName(name, f.name);
    uint32_t n = static_cast<uint32_t>(std::strlen(name));
    platform::oemToAnsiBuff(name, name, n);
    if (platform::kFoldNameCase) platform::charLowerBuff(name, n);
    return KoStatusOk;
  }
  bosEndEnumeration(cursorAddress);
  return KoStatusOk;
}

// Gives one drive letter per call from the mask read on the first call: a mask of 0b1101 gives
// "a", "c", "d", then an empty name and a null cursor.
KoStatus bosGetFileSystems(void** cursorAddress, char* name) {
  name[0] = '\0';
  DriveCursor* cursor = static_cast<DriveCursor*>(*cursorAddress);
  if (!cursor) {
    cursor = static_cast<DriveCursor*>(ramAllocZ(sizeof(DriveCursor)));
    if (!cursor) return KoStatusFailed;
    cursor->kind = kFileSystems;
    cursor->drives = platform::logicalDrives();
    *cursorAddress = cursor;
  }
  while (cursor->next < 26) {
    uint16_t drive = cursor->next++;
    if (cursor->drives & (1u << drive)) {
      name[0] = static_cast<char>('a' + drive);
      name[1] = '\0';
      return KoStatusOk;
    }
  }
  bosEndEnumeration(cursorAddress);
  return KoStatusOk;
}

void bosEndEnumeration(void** cursorAddress) {
  void* cursor = *cursorAddress;
  if (!cursor) return;
  // Find cursors hold a platform search to close; a drive cursor holds none. Nulling the pointer
  // makes a later call do nothing.
  if (*static_cast<CursorKind*>(cursor) != kFileSystems) platform::findClose(static_cast<SearchCursor*>(cursor)->search);
  ramFree(cursor);
  *cursorAddress = nullptr;
}

KoStatus bosstcwd(const char* path, uint16_t) {
  platform::FileError err;
  if (!platform::setCurrentDirectory(path, &err)) return bosReportError(kMsgCannotSetCwd, err.native, path);
  return KoStatusOk;
}

const char* bosGetEnv(const char* variable) {
  // One buffer per thread: a shared one would be overwritten under a reader's feet by any
  // other thread's call.
  thread_local char tBuffer[700];
  uint32_t len = platform::getEnv(variable, tBuffer, sizeof tBuffer);
  // Null for a length of 0 and for 700 or more, too long for the buffer with its terminator; the
  // pointer stays good until this thread calls again.
  return (len == 0 || len >= sizeof tBuffer) ? nullptr : tBuffer;
}

void bosdllname(char* name) {
  // Appends "10" only if the result stays within kBosMaxPath: "lib" becomes "lib10"; a longer name
  // is left unchanged.
  uint32_t len = bosBoundedLength(name, kBosMaxPath + 1);
  if (len + 2 > kBosMaxPath) return;
  std::memcpy(name + len, "10", 3);
}

void* bosLoadLibrary(const char* name, uint16_t local) {
  // Non-local loads go to the platform by name alone; local ones build a path from this module's
  // file.
  if (!local) return platform::loadLibrary(name);
  char path[kBosMaxPath + 1];
  if (!platform::moduleFileName(path, sizeof path)) return nullptr;
  char file[129], extension[4];
  (void)bosSplitName(bosPlatformRules(), path, file, extension, 0);  // unreported: cannot fail
  // The split leaves in path the prefix the library name is appended to; the check counts the
  // name, the 2 bytes of "10" and the suffix.
  uint32_t dirLen = static_cast<uint32_t>(std::strlen(path));
  uint32_t nameLen = bosBoundedLength(name, kBosMaxPath + 1);
  uint32_t suffixLen = static_cast<uint32_t>(std::strlen(platform::kLibrarySuffix));
  if (dirLen + nameLen + 2 + suffixLen > kBosMaxPath) return nullptr;
  std::memcpy(path + dirLen, name, nameLen + 1);
  bosdllname(path);
  std::strcat(path, platform::kLibrarySuffix);
  return platform::loadLibrary(path);
}

void bostskid(uint32_t* id) { *id = platform::currentProcessId(); }

uint32_t bosThreadId() { return platform::currentThreadId(); }

void bosdate(os_time* now) {
  platform::DateTime t;
  platform::localTime(&t);
  *now = os_time{t.day, t.month, t.year, t.hour, t.minute, t.second, t.millisecond};
}

void bossleep(uint16_t milliseconds) {
  // Polls the tick count without yielding until more than milliseconds have passed; a tick count
  // that wraps below start ends the wait early.
  uint32_t start = platform::tickCount();
  for (;;) {
    uint32_t now = platform::tickCount();
    if (now < start || now - start > milliseconds) return;
  }
}

uint16_t bosabort() {
  // Drains queued key-downs: Escape returns 1 at once and leaves the rest queued, up and down
  // arrows pass silently, any other key beeps; 0 once the queue is empty.
  constexpr uint32_t kEscape = 0x1B, kUp = 0x26, kDown = 0x28;
  uint32_t key;
  while (platform::nextKeyDown(&key)) {
    if (key == kEscape) return 1;
    if (key != kUp && key != kDown) platform::beep();
  }
  return 0;
}

// Gives the path itself if fits accepts it; otherwise puts ".." for ever more directories before
// the kept tail. Example: "/a/bb/cc/file" tries "/a/bb/../file", "/a/../file", "/../file"; with
// KoFitPathLastDirectory the tail is "/cc/file". Returns 1 with chosen filled, else 0.
int koFitPath(const char* path, char separator, int option, int (*fits)(void*, const char*), void* context,
              char* chosen, uint32_t capacity) {
  uint32_t len = static_cast<uint32_t>(std::strlen(path));
  if (fits(context, path)) {
    if (len >= capacity) return 0;
    std::memcpy(chosen, path, len + 1);
    return 1;
  }
  // Separator positions, by character.
  uint32_t count = 0;
  for (uint32_t i = 0; i < len; i += bosCharWidth(path, i, len)) count += path[i] == separator;
  if (!count) return 0;
  uint32_t* seps = static_cast<uint32_t*>(ramAlloc(count * sizeof(uint32_t)));
  // form needs len + 3: a head no longer than the tail's start, two dots, and the tail with its
  // terminator.
  char* form = static_cast<char*>(ramAlloc(len + 3));
  int result = 0;
  if (seps && form) {
    uint32_t k = 0;
    for (uint32_t i = 0; i < len; i += bosCharWidth(path, i, len))
      if (path[i] == separator) seps[k++] = i;
    // tailIndex picks the separator the tail starts at: the last, or with KoFitPathLastDirectory
    // the one before; a tail at 0 or 1 tries nothing.
    int32_t tailIndex = static_cast<int32_t>(count) - 1 - (option == KoFitPathLastDirectory ? 1 : 0);
    uint32_t tail = tailIndex >= 0 ? seps[tailIndex] : 0;
    for (int32_t s = tailIndex - 1; tail > 1 && s >= 0 && !result; --s) {
      uint32_t head = seps[s] + 1;
      std::memcpy(form, path, head);
      form[head] = form[head + 1] = '.';
      std::memcpy(form + head + 2, path + tail, len - tail + 1);
      if (fits(context, form)) {
        uint32_t formLen = head + 2 + len - tail;
        // The first form that fits ends the search even when chosen is too small for it, and then
        // the result is 0.
        if (formLen < capacity) {
          std::memcpy(chosen, form, formLen + 1);
          result = 1;
        }
        break;
      }
    }
  }
  ramFree(seps);
  ramFree(form);
  return result;
}

int fitPathInControl(void* window, const char* path, KOFITPATHOPTION option) {
  char chosen[2 * kBosMaxPath + 3];
  int (*measure)(void*, const char*) = [](void* w, const char* text) { return platform::windowTextFits(w, text); };
  // Paths over kBosMaxPath are refused; for the rest any form is at most len + 2 bytes, within
  // chosen.
  if (std::strlen(path) > kBosMaxPath ||
      !koFitPath(path, platform::kPathSeparator, option, measure, window, chosen, sizeof chosen))
    return 0;
  platform::setWindowText(window, chosen);
  return 1;
}
