// Files, directories, environment, modules and clock on Win32: the C runtime's low-level
// descriptors (so a handle is a runtime descriptor, as the layer promises), the file and
// directory API, and the calling thread's message queue and windows.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0601
#undef _WIN32_WINNT
// Raised only when the headers would otherwise hide SetThreadErrorMode; a higher target already
// set is kept.
#define _WIN32_WINNT 0x0601  // SetThreadErrorMode
#endif
#include <windows.h>

#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/fault.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Any errno value outside the seven listed classes is reported as a general I/O error.
int32_t classifyErrno(int e) {
  switch (e) {
    case kFileErrNotFound:
    case kFileErrBadHandle:
    case kFileErrNoMemory:
    case kFileErrAccess:
    case kFileErrExists:
    case kFileErrTooManyOpen:
    case kFileErrLocked:
      return e;  // the runtime numbers its error classes as the layer does
    default:
      return kFileErrIo;
  }
}

// Several system codes fold into one class: a missing file, path, drive or network share all read
// as not found, and sharing or lock violations read as access denied, never as locked.
int32_t classifyWin32(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
      return kFileErrNotFound;
    case ERROR_INVALID_HANDLE:
      return kFileErrBadHandle;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return kFileErrNoMemory;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return kFileErrAccess;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return kFileErrExists;
    case ERROR_TOO_MANY_OPEN_FILES:
      return kFileErrTooManyOpen;
    default:
      return kFileErrIo;
  }
}

// A null err records nothing, so callers that do not want the detail may pass none.
void setError(FileError* err, int32_t code, int32_t native) {
  if (err) {
    err->code = code;
    err->native = native;
  }
}

// The native code prefers _doserrno, the system code the runtime saw, and falls back to errno when
// the runtime set none; callers zero _doserrno before each call so a value left from an earlier
// call is not reported.
void setRuntimeError(FileError* err) {
  int e = errno;
  setError(err, classifyErrno(e), _doserrno ? static_cast<int32_t>(_doserrno) : e);
}

void setWin32Error(FileError* err) {
  DWORD e = GetLastError();
  setError(err, classifyWin32(e), static_cast<int32_t>(e));
}

// No "insert a disk" or open-error box while a file is opened or removed. The thread's own
// mode, so that two threads saving and restoring it cannot leave the process's mode changed.
class QuietErrors {
 public:
  // The previous mode is kept in old_ and put back by the destructor, so the quiet mode lasts
  // exactly as long as the object's scope.
  QuietErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_); }
  ~QuietErrors() { SetThreadErrorMode(old_, nullptr); }

 private:
  DWORD old_ = 0;
};

// _get_osfhandle answers INVALID_HANDLE_VALUE for a descriptor that is not open.
HANDLE osHandle(int32_t fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The OVERLAPPED offset of a positioned call on a handle opened for synchronous I/O: the
// call completes before it returns.
OVERLAPPED at(uint64_t offset) {
  OVERLAPPED o = {};
  // The offset is split into its 32-bit halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

// The handle of a positioned call; null, with the error set, when fd names none.
HANDLE positionedHandle(int32_t fd, FileError* err) {
  HANDLE h = osHandle(fd);
  if (h != INVALID_HANDLE_VALUE) return h;
  setError(err, kFileErrBadHandle, ERROR_INVALID_HANDLE);
  // Null rather than INVALID_HANDLE_VALUE, so the callers can test the result as a plain pointer.
  return nullptr;
}

// Moves count bytes in pieces the runtime can count: step(done, piece) moves one piece and
// returns the bytes it moved, 0 to stop short (end of file, full disk), -1 on failure.
template <typename Step>
int64_t transfer(uint32_t count, Step step) {
  uint64_t done = 0;
  while (done < count) {
    uint64_t piece = count - done;
    // No piece exceeds 1 GiB, so each fits the int the runtime's read and write return: a count of
    // 0xFFFFFFFF moves in pieces of 0x40000000, 0x40000000, 0x40000000 and 0x3FFFFFFF.
    if (piece > 0x40000000u) piece = 0x40000000u;
    int64_t n = step(done, static_cast<uint32_t>(piece));
    // A failure discards the bytes already moved and reports -1; a zero step returns the total so
    // far as a short transfer.
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

int32_t fileOpen(const char* name, uint32_t how, FileError* err) {
  // An injected fault reports the open as failing for lack of descriptors, before anything touches
  // the file system.
  if (ioFaultDue(kIoFaultOpen)) {
    setError(err, kFileErrTooManyOpen, ERROR_TOO_MANY_OPEN_FILES);
    return -1;
  }
  const bool regular = (how & kOpenRegularOnly) != 0;
  // The kind first: a reparse point is not followed, a directory or device not opened.
  if (regular) {
    // A name that does not exist yet passes this check, so a create can still make it.
    DWORD a = GetFileAttributesA(name);
    if (a != INVALID_FILE_ATTRIBUTES &&
        (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
      setError(err, kFileErrAccess, ERROR_ACCESS_DENIED);
      return -1;
    }
  }
  int fd;
  {
    QuietErrors quiet;
    // Cleared so that a failure reports only this call's system code.
    _doserrno = 0;
    // _O_TEMPORARY is FILE_FLAG_DELETE_ON_CLOSE; _O_EXCL with _O_CREAT is CREATE_NEW, which
    // a name that exists refuses, a symbolic link included. A regular-only create truncates
    // once the file is known to be one.
    int flags = _O_BINARY | _O_NOINHERIT | ((how & kOpenDeleteOnClose) ? _O_TEMPORARY : 0);
    // A create always opens read-write and shares with everyone; kOpenNew adds _O_EXCL, a
    // regular-only create gets no _O_TRUNC here, and any other create truncates. A plain open
    // denies others reading and writing only when kOpenExclusive is asked.
    if (how & kOpenCreate)
      fd = _sopen(name, flags | _O_CREAT | _O_RDWR | ((how & kOpenNew) ? _O_EXCL : regular ? 0 : _O_TRUNC),
                  _SH_DENYNO, _S_IREAD | _S_IWRITE);
    else
      fd = _sopen(name, flags | ((how & kOpenReadWrite) ? _O_RDWR : _O_RDONLY),
                  (how & kOpenExclusive) ? _SH_DENYRW : _SH_DENYNO);
  }
  if (fd < 0) {
    setRuntimeError(err);
    return -1;
  }
  // Device names ("NUL", "CON.csv") open devices whatever the directory: only a disk file
  // is a regular file.
  if (regular && GetFileType(osHandle(fd)) != FILE_TYPE_DISK) {
    // Closed before returning, so a refused device never counts among the open files.
    _close(fd);
    setError(err, kFileErrAccess, ERROR_ACCESS_DENIED);
    return -1;
  }
  // The truncation left out at the open happens only now that the handle is known to be a disk
  // file; if it fails the descriptor is closed after the error is recorded, so errno is not
  // overwritten first.
  if (regular && (how & kOpenCreate) && !(how & kOpenNew) && _chsize_s(fd, 0) != 0) {
    setRuntimeError(err);
    _close(fd);
    return -1;
  }
  // gOpenFiles counts the descriptors opened here and by openTempFile; fileClose lowers it.
  gOpenFiles.fetch_add(1, std::memory_order_relaxed);
  return fd;
}

// There is nothing to check here, so every request is allowed.
bool fileCopyAccess(const char*, int32_t, FileError*) { return true; }

// The name is returned as its own target: "a.txt" needs a capacity of at least 6 for its
// terminator and then returns 5; a capacity of 5 returns 0 and leaves out unwritten.
uint32_t fileLinkTarget(const char* name, char* out, uint32_t capacity) {
  size_t len = strlen(name);
  if (len >= capacity) return 0;
  memcpy(out, name, len + 1);
  return static_cast<uint32_t>(len);
}

bool fileClose(int32_t fd, FileError* err) {
  _doserrno = 0;
  // The count drops only when the close succeeds, so a failed close leaves it counting the
  // descriptor.
  if (_close(fd) == 0) {
    gOpenFiles.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }
  setRuntimeError(err);
  return false;
}

int64_t fileRead(int32_t fd, int64_t offset, void* buffer, uint32_t count, FileError* err) {
  if (ioFaultDue(kIoFaultRead)) {
    setError(err, kFileErrIo, ERROR_READ_FAULT);
    return -1;
  }
  HANDLE h = nullptr;
  // A negative offset reads at the descriptor's current position through the runtime; a
  // non-negative one reads at that offset through the handle.
  if (offset >= 0 && !(h = positionedHandle(fd, err))) return -1;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  return transfer(count, [&](uint64_t done, uint32_t piece) -> int64_t {
    if (h) {
      OVERLAPPED o = at(static_cast<uint64_t>(offset) + done);
      DWORD got = 0;
      if (ReadFile(h, p + done, piece, &got, &o)) return got;
      // Reading at or past the end reports ERROR_HANDLE_EOF, taken as the end of the data rather
      // than a failure.
      if (GetLastError() == ERROR_HANDLE_EOF) return 0;
      setWin32Error(err);
      return -1;
    }
    _doserrno = 0;
    int n = _read(fd, p + done, piece);
    if (n < 0) setRuntimeError(err);
    return n;
  });
}

// A full disk is a short write.
int64_t fileWrite(int32_t fd, int64_t offset, const void* data, uint32_t count, FileError* err) {
  // An injected fault shortens the count, so the call returns fewer bytes than asked, as a full
  // disk would.
  if (ioFaultDue(kIoFaultWrite)) count = ioFaultPartialBytes(count);  // the disk fills here
  HANDLE h = nullptr;
  if (offset >= 0 && !(h = positionedHandle(fd, err))) return -1;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return transfer(count, [&](uint64_t done, uint32_t piece) -> int64_t {
    if (h) {
      OVERLAPPED o = at(static_cast<uint64_t>(offset) + done);
      DWORD put = 0;
      if (WriteFile(h, p + done, piece, &put, &o)) return put;
      DWORD e = GetLastError();
      // A full disk, or any failure after some bytes were written, ends the transfer as a short
      // write with no error recorded; only a failure with nothing written returns -1.
      if (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL || done) return 0;
      setWin32Error(err);
      return -1;
    }
    _doserrno = 0;
    int n = _write(fd, p + done, piece);
    if (n >= 0) return n;
    // The runtime path keeps the same rule: ENOSPC or a failure after progress is a short write.
    if (errno == ENOSPC || done) return 0;
    setRuntimeError(err);
    return -1;
  });
}

int64_t fileSeek(int32_t fd, int64_t offset, int origin, FileError* err) {
  static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  // Only origins 0, 1 and 2 index the table; any other is refused before it is used as an index.
  if (origin < 0 || origin > 2) {
    setError(err, kFileErrIo, ERROR_INVALID_PARAMETER);
    return -1;
  }
  _doserrno = 0;
  int64_t pos = _lseeki64(fd, offset, whence[origin]);
  if (pos < 0) {
    setRuntimeError(err);
    return -1;
  }
  return pos;
}

bool fileSetSize(int32_t fd, uint64_t size, FileError* err) {
  HANDLE h = osHandle(fd);
  if (h == INVALID_HANDLE_VALUE) {
    setError(err, kFileErrBadHandle, ERROR_INVALID_HANDLE);
    return false;
  }
  LARGE_INTEGER zero, where, target;
  zero.QuadPart = 0;
  target.QuadPart = static_cast<LONGLONG>(size);
  // The first call moves by zero only to read the current position into where, so it can be put
  // back after the size changes.
  if (!SetFilePointerEx(h, zero, &where, FILE_CURRENT) || !SetFilePointerEx(h, target, nullptr, FILE_BEGIN)) {
    setWin32Error(err);
    return false;
  }
  // SetEndOfFile sets the end at the pointer just moved to size, growing or shrinking the file.
  bool ok = SetEndOfFile(h) != 0;
  if (!ok) setWin32Error(err);
  // The caller's position is restored whether or not the size changed; the result of this move is
  // not checked.
  SetFilePointerEx(h, where, nullptr, FILE_BEGIN);
  return ok;
}

// _commit asks the system to write the file's buffered data to disk; its result is ignored.
void fileFlush(int32_t fd) { _commit(fd); }

// The descriptor's position is left at offset, even when length is zero; a zero length then
// succeeds without locking anything.
bool fileLockRegion(int32_t fd, uint64_t offset, uint64_t length, bool unlock, FileError* err) {
  _doserrno = 0;
  if (_lseeki64(fd, static_cast<int64_t>(offset), SEEK_SET) < 0) {
    setRuntimeError(err);
    return false;
  }
  if (length == 0) return true;
  HANDLE h = osHandle(fd);
  DWORD offLow = static_cast<DWORD>(offset), offHigh = static_cast<DWORD>(offset >> 32);
  DWORD lenLow = static_cast<DWORD>(length), lenHigh = static_cast<DWORD>(length >> 32);
  // LockFile does not wait: a region already held fails at once.
  BOOL ok = unlock ? UnlockFile(h, offLow, offHigh, lenLow, lenHigh) : LockFile(h, offLow, offHigh, lenLow, lenHigh);
  if (ok) return true;
  DWORD e = GetLastError();
  // The runtime reports every refused lock or unlock as access denied, which the layer
  // reads as a region held by someone else.
  if (e == ERROR_LOCK_VIOLATION || e == ERROR_ACCESS_DENIED || e == ERROR_NOT_LOCKED)
    setError(err, kFileErrLocked, static_cast<int32_t>(e));
  else
    setError(err, classifyWin32(e), static_cast<int32_t>(e));
  return false;
}

// There is nothing to check here, so every descriptor is taken as still having its name.
bool fileStillNamed(int32_t, const char*) { return true; }

bool fileRemove(const char* name, FileError* err) {
  QuietErrors quiet;
  _doserrno = 0;
  if (_unlink(name) == 0) return true;
  setRuntimeError(err);
  return false;
}

bool fileRename(const char* from, const char* to, FileError* err) {
  // MoveFileA refuses a target that exists; fileReplace below is the call that overwrites.
  if (MoveFileA(from, to)) return true;
  setWin32Error(err);
  return false;
}

bool fileReplace(const char* from, const char* to, FileError* err) {
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move has been flushed to disk.
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  setWin32Error(err);
  return false;
}

// Only the bits of the raw attribute word that kAttrReadOnly and kAttrDirectory cover are kept.
bool fileAttributes(const char* name, uint32_t* attributes) {
  DWORD a = GetFileAttributesA(name);
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  *attributes = a & (kAttrReadOnly | kAttrDirectory);
  return true;
}

uint32_t tempDirectory(char* out, uint32_t capacity) {
  // When the buffer is too small the system returns the length it needs, so any result at or above
  // capacity means the path did not fit and 0 is returned.
  DWORD len = GetTempPathA(capacity, out);
  return (len == 0 || len >= capacity) ? 0 : len;
}

// The file is made empty and closed, not opened; a name too long for the caller's buffer has its
// file deleted so nothing is left behind.
bool createTempFile(const char* directory, char* name, uint32_t capacity, FileError* err) {
  if (ioFaultDue(kIoFaultOpen)) {
    setError(err, kFileErrTooManyOpen, ERROR_TOO_MANY_OPEN_FILES);
    return false;
  }
  char made[MAX_PATH];
  {
    QuietErrors quiet;
    if (!GetTempFileNameA(directory, "ko", 0, made)) {  // creates the file, unique
      setWin32Error(err);
      return false;
    }
  }
  size_t len = strlen(made);
  if (len >= capacity) {
    DeleteFileA(made);
    setError(err, kFileErrIo, ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  memcpy(name, made, len + 1);
  return true;
}

int32_t openTempFile(const char* directory, char* name, uint32_t capacity, FileError* err) {
  if (ioFaultDue(kIoFaultOpen)) {
    setError(err, kFileErrTooManyOpen, ERROR_TOO_MANY_OPEN_FILES);
    return -1;
  }
  // GetTempFileNameA makes only the name when given a number; CREATE_NEW takes it or finds
  // it taken, and the next number is tried.
  char made[MAX_PATH];
  HANDLE h = INVALID_HANDLE_VALUE;
  // The starting number mixes the tick count with the process id and keeps 16 bits, so processes
  // starting together tend to try different names first.
  UINT start = (GetTickCount() ^ (GetCurrentProcessId() << 4)) & 0xFFFF;
  {
    QuietErrors quiet;
    // At most 65536 tries; number 0 is skipped, since GetTempFileNameA given 0 creates the file
    // itself.
    for (UINT i = 0; i < 0x10000 && h == INVALID_HANDLE_VALUE; ++i) {
      UINT number = (start + i) & 0xFFFF;
      if (!number) continue;
      if (!GetTempFileNameA(directory, "ko", number, made)) break;
      h = CreateFileA(made, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
      // Any error other than a taken name ends the search, and that error is the one reported.
      if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
        break;
    }
  }
  if (h == INVALID_HANDLE_VALUE) {
    setWin32Error(err);
    return -1;
  }
  size_t len = strlen(made);
  // The name's length is checked before the handle is wrapped, so a name too long for the caller's
  // buffer never gets a descriptor.
  int fd = len < capacity ? _open_osfhandle(reinterpret_cast<intptr_t>(h), 0) : -1;
  if (fd < 0) {
    CloseHandle(h);  // the file goes with it
    // A name that did not fit reports a general I/O error; a descriptor that could not be made
    // reports too many open files.
    setError(err, len < capacity ? kFileErrTooManyOpen : kFileErrIo,
             len < capacity ? ERROR_TOO_MANY_OPEN_FILES : ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  memcpy(name, made, len + 1);
  gOpenFiles.fetch_add(1, std::memory_order_relaxed);
  return fd;
}

uint32_t logicalDrives() { return GetLogicalDrives(); }

bool isFixedDisk(char driveLetter) {
  // A drive letter such as 'C' becomes the root "C:\", as GetDriveTypeA needs.
  char root[4] = {driveLetter, ':', '\\', '\0'};
  return GetDriveTypeA(root) == DRIVE_FIXED;
}

namespace {

// The two halves join into one 64-bit count of the FILETIME's 100-nanosecond units.
uint64_t fileTime(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

void describe(const WIN32_FIND_DATAA& w, FindData* out) {
  out->attributes = w.dwFileAttributes;
  out->creationTime = fileTime(w.ftCreationTime);
  out->accessTime = fileTime(w.ftLastAccessTime);
  out->writeTime = fileTime(w.ftLastWriteTime);
  out->size = (static_cast<uint64_t>(w.nFileSizeHigh) << 32) | w.nFileSizeLow;
  memcpy(out->name, w.cFileName, sizeof out->name);
  // The last byte is forced to a terminator, so a name cut to fit still ends.
  out->name[sizeof out->name - 1] = '\0';
  memcpy(out->shortName, w.cAlternateFileName, sizeof out->shortName);
  out->shortName[sizeof out->shortName - 1] = '\0';
}

}  // namespace

bool fileStatus(const char* name, FileStatus* out) {
  *out = FileStatus{kFileNone, 0, 0};
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(name, GetFileExInfoStandard, &d)) return false;
  DWORD a = d.dwFileAttributes;
  // A reparse point is reported as a link even when it is also a directory.
  out->kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? kFileLink
              : (a & FILE_ATTRIBUTE_DIRECTORY)   ? kFileDirectory
              : (a & FILE_ATTRIBUTE_DEVICE)      ? kFileOther
                                                 : kFileRegular;
  out->size = (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  out->writeTime = fileTime(d.ftLastWriteTime);
  return true;
}

// The system's search handle is returned as an opaque pointer and out holds the first match; null
// means no match or a failure. The caller then calls findNext until it returns false and ends with
// findClose.
void* findFirst(const char* pattern, FindData* out) {
  WIN32_FIND_DATAA w;
  HANDLE h;
  {
    QuietErrors quiet;
    h = FindFirstFileA(pattern, &w);
  }
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  describe(w, out);
  return h;
}

bool findNext(void* search, FindData* out) {
  WIN32_FIND_DATAA w;
  if (!FindNextFileA(static_cast<HANDLE>(search), &w)) return false;
  describe(w, out);
  return true;
}

void findClose(void* search) {
  // A null search is accepted, so a failed findFirst's result may be passed here.
  if (search) FindClose(static_cast<HANDLE>(search));
}

uint32_t currentDirectory(char* out, uint32_t capacity) {
  DWORD len = GetCurrentDirectoryA(capacity, out);
  return (len == 0 || len >= capacity) ? 0 : len;
}

uint32_t driveCurrentDirectory(int drive, char* out, uint32_t capacity) {
  // Drives are numbered 1 for A through 26 for Z; the capacity limit keeps the cast to int
  // positive.
  if (drive < 1 || drive > 26 || capacity > 0x7FFFFFFF) return 0;
  QuietErrors quiet;
  if (!_getdcwd(drive, out, static_cast<int>(capacity))) return 0;
  return static_cast<uint32_t>(strlen(out));
}

bool setCurrentDirectory(const char* path, FileError* err) {
  if (SetCurrentDirectoryA(path)) return true;
  setWin32Error(err);
  return false;
}

uint32_t getEnv(const char* name, char* out, uint32_t capacity) {
  char none[1];
  // With no capacity a one-byte buffer is passed, and the system returns the size the value needs.
  DWORD r = GetEnvironmentVariableA(name, capacity ? out : none, capacity);
  if (r == 0) return 0;
  // Either way the result is the value's length: "abc" with capacity 10 gives r 3 and returns 3;
  // with capacity 2, r is 4 and 3 is returned with out unfilled, so a result at or above capacity
  // means it did not fit.
  return r < capacity ? r : r - 1;  // when it does not fit, r counts the terminator
}

bool setEnv(const char* name, const char* value) { return SetEnvironmentVariableA(name, value) != 0; }

uint32_t moduleFileName(char* out, uint32_t capacity) {
  // The name is that of the module moduleHandle returns, with the same length rule as above.
  DWORD len = GetModuleFileNameA(static_cast<HMODULE>(moduleHandle()), out, capacity);
  return (len == 0 || len >= capacity) ? 0 : len;
}

void* loadLibrary(const char* name) {
  QuietErrors quiet;
  return reinterpret_cast<void*>(LoadLibraryA(name));
}

void* libraryFunction(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void freeLibrary(void* module) {
  if (module) FreeLibrary(static_cast<HMODULE>(module));
}

void localTime(DateTime* out) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  out->day = t.wDay;
  out->month = t.wMonth;
  out->year = t.wYear;
  out->hour = t.wHour;
  out->minute = t.wMinute;
  out->second = t.wSecond;
  out->millisecond = t.wMilliseconds;
}

uint32_t tickCount() { return GetTickCount(); }

bool nextKeyDown(uint32_t* virtualKey) {
  MSG m;
  // Key-ups are removed and dropped along the way; only the first key-down ends the loop, its
  // later messages staying queued.
  while (PeekMessageA(&m, nullptr, WM_KEYDOWN, WM_KEYUP, PM_REMOVE | PM_NOYIELD)) {
    if (m.message == WM_KEYDOWN) {
      *virtualKey = static_cast<uint32_t>(m.wParam);
      return true;
    }
  }
  return false;
}

void beep() { MessageBeep(MB_OK); }

bool postKeyDown(uint32_t virtualKey) {
  MSG m;
  PeekMessageA(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes sure the thread has a queue
  // Posted to the calling thread, so that thread's nextKeyDown picks it up.
  return PostThreadMessageA(GetCurrentThreadId(), WM_KEYDOWN, virtualKey, 0) != 0;
}

// Only the width is compared: 1 when the text's width fits the client area, 0 when it does not or
// anything fails.
int windowTextFits(void* window, const char* text) {
  HWND h = static_cast<HWND>(window);
  RECT client;
  if (!h || !GetClientRect(h, &client)) return 0;
  HDC dc = GetDC(h);
  if (!dc) return 0;
  // Measure in the control's own font; a bare window DC holds the system font.
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(h, WM_GETFONT, 0, 0));
  HGDIOBJ previous = font ? SelectObject(dc, font) : nullptr;
  SIZE size;
  BOOL measured = GetTextExtentPoint32A(dc, text, static_cast<int>(strlen(text)), &size);
  // The control's font is taken out of the DC before it is released, putting back what was
  // selected.
  if (previous) SelectObject(dc, previous);
  ReleaseDC(h, dc);
  return measured && size.cx <= client.right - client.left ? 1 : 0;
}

void setWindowText(void* window, const char* text) { SetWindowTextA(static_cast<HWND>(window), text); }

}  // namespace platform
