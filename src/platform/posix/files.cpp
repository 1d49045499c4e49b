// Files, directories, environment, modules and clock on POSIX. Descriptors are the
// system's own. Windows' sharing modes and region locks are both built on
// open-file-description locks, so two descriptors of one process conflict as two handles
// do on Windows: region locks use the bytes the caller names, sharing modes two bytes at
// the very top of the offset range, which no region lock can reach.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "platform/fault.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Every open holds a read lock on the presence byte, an exclusive one also on the
// exclusive byte. Read locks, because a read-only descriptor can take no other kind.
constexpr off_t kPresenceByte = INT64_MAX - 1;
constexpr off_t kExclusiveByte = INT64_MAX - 2;

int32_t classify(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return kFileErrNotFound;
    case EBADF:
      return kFileErrBadHandle;
    case ENOMEM:
      return kFileErrNoMemory;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kFileErrAccess;
    case EEXIST:
      return kFileErrExists;
    case EMFILE:
    case ENFILE:
      return kFileErrTooManyOpen;
    default:
      return kFileErrIo;
  }
}

void setError(FileError* err, int32_t code, int native) {
  if (err) {
    err->code = code;
    err->native = native;
  }
}

void setErrno(FileError* err, int e) { setError(err, classify(e), e); }

bool ofdLock(int fd, short type, off_t start, off_t length) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  int rc;
  do rc = fcntl(fd, F_OFD_SETLK, &fl);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool isLockConflict(int e) { return e == EAGAIN || e == EACCES || e == EDEADLK; }

// True when another open file description holds a lock on the byte.
bool otherHolds(int fd, off_t byte) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// Claims the sharing mode, or fails with EACCES when it conflicts with another open. Each
// side takes its bytes before it looks at the other's, so of two racing openers at least
// one sees the other (both may back off, never both stay).
bool claimSharing(int fd, bool exclusive) {
  if (!ofdLock(fd, F_RDLCK, kPresenceByte, 1)) return false;
  if (exclusive && !ofdLock(fd, F_RDLCK, kExclusiveByte, 1)) return false;
  if (otherHolds(fd, kExclusiveByte) || (exclusive && otherHolds(fd, kPresenceByte))) {
    errno = EACCES;
    return false;
  }
  return true;
}

}  // namespace

int32_t fileOpen(const char* name, uint32_t how, FileError* err) {
  if (ioFaultDue(kIoFaultOpen)) {
    setError(err, kFileErrTooManyOpen, EMFILE);
    return -1;
  }
  bool create = (how & kOpenCreate) != 0;
  bool fresh = create && (how & kOpenNew);
  bool regular = (how & kOpenRegularOnly) != 0;
  struct stat st;
  // The kind first: opening a FIFO waits for a writer, opening a device may act on it.
  if (regular && lstat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
    setError(err, kFileErrAccess, S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
    return -1;
  }
  // O_NONBLOCK: should the name have become something else since, the open still returns.
  int flags = O_CLOEXEC | ((create || (how & kOpenReadWrite)) ? O_RDWR : O_RDONLY) | (create ? O_CREAT : 0) |
              (fresh ? O_EXCL | O_NOFOLLOW : 0) | (regular ? O_NOFOLLOW | O_NONBLOCK : 0);
  mode_t mode = (create && (how & kOpenPrivate)) ? 0600 : 0666;
  int fd;
  do fd = open(name, flags, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int e = errno;
    setError(err, e == ELOOP && regular ? kFileErrAccess : classify(e), e);
    return -1;
  }
  if (fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || (regular && !S_ISREG(st.st_mode)))) {
    // Windows opens no directory as a file.
    close(fd);
    setError(err, kFileErrAccess, S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
    return -1;
  }
  if (regular && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    int e = errno;
    close(fd);
    setErrno(err, e);
    return -1;
  }
  // The sharing mode is held for the descriptor's life: an exclusive open and any other
  // open of the file exclude each other.
  if (!claimSharing(fd, !create && (how & kOpenExclusive))) {
    int e = errno;
    close(fd);
    setError(err, isLockConflict(e) ? kFileErrAccess : classify(e), e);
    return -1;
  }
  // Truncate only once the file is known not to be held exclusively by someone else.
  if (create && !fresh && ftruncate(fd, 0) != 0) {
    int e = errno;
    close(fd);
    setErrno(err, e);
    return -1;
  }
  if ((how & kOpenDeleteOnClose) && unlink(name) != 0) {
    int e = errno;
    close(fd);
    setErrno(err, e);
    return -1;
  }
  gOpenFiles.fetch_add(1, std::memory_order_relaxed);
  return fd;
}

bool fileCopyAccess(const char* like, int32_t fd, FileError* err) {
  if (ioFaultDue(kIoFaultWrite)) {  // a change to the file, if not to its bytes
    setError(err, kFileErrIo, EIO);
    return false;
  }
  struct stat st;
  if (stat(like, &st) != 0) {
    setErrno(err, errno);
    return false;
  }
  // Owner and group first: a change of owner may clear the set-id bits the mode then sets.
  // Only a privileged process may give a file away; others keep at least the group where
  // they belong to it, and otherwise the file stays theirs.
  if (fchown(fd, st.st_uid, st.st_gid) != 0) {
    int ignored = fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    (void)ignored;
  }
  if (fchmod(fd, st.st_mode & 07777) == 0) return true;
  // A file system without permission bits of its own (FAT) gives every file the same
  // ones: then there is nothing to change.
  int e = errno;
  struct stat made;
  if (fstat(fd, &made) == 0 && (made.st_mode & 07777) == (st.st_mode & 07777)) return true;
  setErrno(err, e);
  return false;
}

uint32_t fileLinkTarget(const char* name, char* out, uint32_t capacity) {
  struct stat st;
  char* real = nullptr;
  if (lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) real = realpath(name, nullptr);
  const char* target = real ? real : name;
  size_t len = strlen(target);
  bool fits = len < capacity;
  if (fits) memcpy(out, target, len + 1);
  free(real);
  return fits ? static_cast<uint32_t>(len) : 0;
}

bool fileClose(int32_t fd, FileError* err) {
  int rc = close(fd);
  int e = rc == 0 ? 0 : errno;
  // Linux releases the descriptor even when close reports an error, unless it was no descriptor.
  if (rc == 0 || e != EBADF) gOpenFiles.fetch_sub(1, std::memory_order_relaxed);
  if (rc != 0 && e != EINTR) {
    setErrno(err, e);
    return false;
  }
  return true;
}

int64_t fileRead(int32_t fd, int64_t offset, void* buffer, uint32_t count, FileError* err) {
  if (ioFaultDue(kIoFaultRead)) {
    setError(err, kFileErrIo, EIO);
    return -1;
  }
  uint8_t* p = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < count) {
    ssize_t n = offset < 0 ? read(fd, p + done, count - done)
                           : pread(fd, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      setErrno(err, errno);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t fileWrite(int32_t fd, int64_t offset, const void* data, uint32_t count, FileError* err) {
  if (ioFaultDue(kIoFaultWrite)) count = ioFaultPartialBytes(count);  // the disk fills here
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t done = 0;
  while (done < count) {
    ssize_t n = offset < 0 ? write(fd, p + done, count - done)
                           : pwrite(fd, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk is a short write, as the layer expects it from the Windows runtime.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      if (done) break;
      setErrno(err, errno);
      return -1;
    }
    done += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t fileSeek(int32_t fd, int64_t offset, int origin, FileError* err) {
  static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) {
    setError(err, kFileErrIo, EINVAL);
    return -1;
  }
  off_t pos = lseek(fd, offset, whence[origin]);
  if (pos < 0) {
    setErrno(err, errno);
    return -1;
  }
  return pos;
}

bool fileSetSize(int32_t fd, uint64_t size, FileError* err) {
  int rc;
  do rc = ftruncate(fd, static_cast<off_t>(size));
  while (rc != 0 && errno == EINTR);
  if (rc != 0) setErrno(err, errno == EFBIG ? ENOSPC : errno);
  return rc == 0;
}

void fileFlush(int32_t fd) { fsync(fd); }

bool fileLockRegion(int32_t fd, uint64_t offset, uint64_t length, bool unlock, FileError* err) {
  if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    setErrno(err, errno);
    return false;
  }
  if (length == 0) return true;  // POSIX would read a length of 0 as "to the end of the file"
  off_t start = static_cast<off_t>(offset), len = static_cast<off_t>(length);
  int mode = fcntl(fd, F_GETFL);
  if (unlock || mode < 0 || (mode & O_ACCMODE) != O_RDONLY) {
    if (ofdLock(fd, unlock ? F_UNLCK : F_WRLCK, start, len)) return true;
    int e = errno;
    setError(err, isLockConflict(e) ? kFileErrLocked : classify(e), e);
    return false;
  }
  // A read-only descriptor can take only a read lock, which other read locks do not
  // exclude; so after taking it, any lock of another descriptor on the region is a conflict.
  if (!ofdLock(fd, F_RDLCK, start, len)) {
    int e = errno;
    setError(err, isLockConflict(e) ? kFileErrLocked : classify(e), e);
    return false;
  }
  struct flock probe;
  memset(&probe, 0, sizeof probe);
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = len;
  if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK) return true;
  ofdLock(fd, F_UNLCK, start, len);
  setError(err, kFileErrLocked, EAGAIN);
  return false;
}

bool fileStillNamed(int32_t fd, const char* name) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && stat(name, &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

bool fileRemove(const char* name, FileError* err) {
  if (unlink(name) == 0) return true;
  setErrno(err, errno);
  return false;
}

bool fileRename(const char* from, const char* to, FileError* err) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  int e = errno;
  if (e == EINVAL || e == ENOSYS) {  // a file system without the flag: check, then move
    struct stat st;
    if (lstat(to, &st) == 0) {
      setError(err, kFileErrExists, EEXIST);
      return false;
    }
    if (rename(from, to) == 0) return true;
    e = errno;
  }
  setErrno(err, e);
  return false;
}

bool fileReplace(const char* from, const char* to, FileError* err) {
  if (rename(from, to) == 0) return true;
  setErrno(err, errno);
  return false;
}

bool fileAttributes(const char* name, uint32_t* attributes) {
  struct stat st;
  if (stat(name, &st) != 0) return false;
  uint32_t a = 0;
  if (S_ISDIR(st.st_mode)) a |= kAttrDirectory;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) a |= kAttrReadOnly;
  *attributes = a;
  return true;
}

uint32_t tempDirectory(char* out, uint32_t capacity) {
  const char* dir = getenv("TMPDIR");
  if (!dir || dir[0] != '/') dir = "/tmp";
  size_t len = strlen(dir);
  bool addSeparator = dir[len - 1] != '/';
  if (len + addSeparator >= capacity) return 0;
  memcpy(out, dir, len);
  if (addSeparator) out[len++] = '/';
  out[len] = '\0';
  return static_cast<uint32_t>(len);
}

bool createTempFile(const char* directory, char* name, uint32_t capacity, FileError* err) {
  if (ioFaultDue(kIoFaultOpen)) {
    setError(err, kFileErrTooManyOpen, EMFILE);
    return false;
  }
  size_t len = strlen(directory);
  bool addSeparator = len == 0 || directory[len - 1] != '/';
  static const char kTemplate[] = "koXXXXXX";
  if (len + addSeparator + sizeof kTemplate > capacity) {
    setError(err, kFileErrIo, ENAMETOOLONG);
    return false;
  }
  memcpy(name, directory, len);
  if (addSeparator) name[len++] = '/';
  memcpy(name + len, kTemplate, sizeof kTemplate);
  int fd = mkostemp(name, O_CLOEXEC);  // O_EXCL and mode 0600
  if (fd < 0) {
    setErrno(err, errno);
    name[0] = '\0';
    return false;
  }
  close(fd);
  return true;
}

int32_t openTempFile(const char* directory, char* name, uint32_t capacity, FileError* err) {
  if (ioFaultDue(kIoFaultOpen)) {
    setError(err, kFileErrTooManyOpen, EMFILE);
    return -1;
  }
  size_t len = strlen(directory);
  bool addSeparator = len == 0 || directory[len - 1] != '/';
  static const char kTemplate[] = "koXXXXXX";
  if (len + addSeparator + sizeof kTemplate > capacity) {
    setError(err, kFileErrIo, ENAMETOOLONG);
    return -1;
  }
  memcpy(name, directory, len);
  if (addSeparator) name[len++] = '/';
  name[len] = '\0';
  int fd;
  do fd = open(name, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    // A name for messages: "ko" and the file's number, as a made name would look.
    struct stat st;
    unsigned long long number = fstat(fd, &st) == 0 ? static_cast<unsigned long long>(st.st_ino) : 0;
    snprintf(name + len, capacity - len, "ko%06llx", number & 0xFFFFFFu);
  } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    // A file system without unnamed files: the name goes right after it is made.
    memcpy(name + len, kTemplate, sizeof kTemplate);
    fd = mkostemp(name, O_CLOEXEC);
    if (fd >= 0 && unlink(name) != 0) {
      int e = errno;
      close(fd);
      unlink(name);
      errno = e;
      fd = -1;
    }
  }
  if (fd < 0) {
    setErrno(err, errno);
    name[0] = '\0';
    return -1;
  }
  // Scratch space is read and written in small pieces many times over: its reads need not
  // stamp an access time each. The file is ours, so the flag is allowed; a file system that
  // refuses it only keeps the stamps.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags | O_NOATIME);
  gOpenFiles.fetch_add(1, std::memory_order_relaxed);
  return fd;
}

uint32_t logicalDrives() { return 0; }

bool isFixedDisk(char) { return false; }

namespace {

struct Search {
  DIR* dir;        // null for a search without wild cards (one entry, already delivered)
  char path[520];  // the directory with its separator, where the names are looked up
  size_t pathLen;
  char pattern[260];
  bool isRoot;
};

// DOS wild cards: "*" any run of bytes, "?" one byte; "*.*" matches every name, with a dot or not.
bool matches(const char* pattern, const char* name) {
  if (strcmp(pattern, "*.*") == 0) return true;
  const char* starP = nullptr;
  const char* starN = nullptr;
  while (*name) {
    if (*pattern == '*') {
      starP = ++pattern;
      starN = name;
    } else if (*pattern == '?' || *pattern == *name) {
      ++pattern;
      ++name;
    } else if (starP) {
      pattern = starP;
      name = ++starN;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

uint64_t fileTime(const struct timespec& t) {
  constexpr int64_t kEpochDelta = 11644473600LL;  // seconds from 1601 to 1970
  return static_cast<uint64_t>((t.tv_sec + kEpochDelta) * 10000000LL + t.tv_nsec / 100);
}

bool describe(Search* s, const char* name, FindData* out) {
  size_t nameLen = strlen(name);
  if (nameLen >= sizeof out->name || s->pathLen + nameLen >= sizeof s->path) return false;
  memcpy(s->path + s->pathLen, name, nameLen + 1);
  struct stat st;
  bool ok = stat(s->path, &st) == 0 || lstat(s->path, &st) == 0;
  s->path[s->pathLen] = '\0';
  if (!ok) return false;
  memset(out, 0, sizeof *out);
  if (S_ISDIR(st.st_mode)) out->attributes |= kAttrDirectory;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) out->attributes |= kAttrReadOnly;
  out->creationTime = fileTime(st.st_ctim);
  out->accessTime = fileTime(st.st_atim);
  out->writeTime = fileTime(st.st_mtim);
  out->size = static_cast<uint64_t>(st.st_size);
  memcpy(out->name, name, nameLen + 1);
  return true;
}

bool nextMatch(Search* s, FindData* out) {
  if (!s->dir) return false;
  while (struct dirent* e = readdir(s->dir)) {
    // As on Windows, a root directory lists no parent.
    if (s->isRoot && strcmp(e->d_name, "..") == 0) continue;
    if (matches(s->pattern, e->d_name) && describe(s, e->d_name, out)) return true;
  }
  return false;
}

}  // namespace

bool fileStatus(const char* name, FileStatus* out) {
  *out = FileStatus{kFileNone, 0, 0};
  struct stat st;
  if (lstat(name, &st) != 0) return false;
  out->kind = S_ISREG(st.st_mode) ? kFileRegular : S_ISDIR(st.st_mode) ? kFileDirectory
              : S_ISLNK(st.st_mode) ? kFileLink : kFileOther;
  out->size = static_cast<uint64_t>(st.st_size);
  out->writeTime = fileTime(st.st_mtim);
  return true;
}

void* findFirst(const char* pattern, FindData* out) {
  const char* slash = strrchr(pattern, '/');
  const char* namePart = slash ? slash + 1 : pattern;
  size_t dirLen = static_cast<size_t>(namePart - pattern);
  if (strlen(namePart) >= sizeof(Search::pattern) || dirLen + 2 >= sizeof(Search::path) || !*namePart) return nullptr;
  Search* s = new (std::nothrow) Search;
  if (!s) return nullptr;
  memcpy(s->path, pattern, dirLen);
  s->path[dirLen] = '\0';
  s->pathLen = dirLen;
  strcpy(s->pattern, namePart);
  s->dir = nullptr;
  s->isRoot = false;
  if (!strpbrk(namePart, "*?")) {  // one name: look it up instead of listing the directory
    if (describe(s, namePart, out)) return s;
    delete s;
    return nullptr;
  }
  const char* dirName = dirLen ? s->path : ".";
  s->dir = opendir(dirName);
  if (!s->dir) {
    delete s;
    return nullptr;
  }
  struct stat self, parent;
  char parentName[sizeof s->path + 3];
  snprintf(parentName, sizeof parentName, "%s..", s->path);
  s->isRoot = stat(dirName, &self) == 0 && stat(parentName, &parent) == 0 && self.st_dev == parent.st_dev &&
              self.st_ino == parent.st_ino;
  if (nextMatch(s, out)) return s;
  findClose(s);
  return nullptr;
}

bool findNext(void* search, FindData* out) { return nextMatch(static_cast<Search*>(search), out); }

void findClose(void* search) {
  Search* s = static_cast<Search*>(search);
  if (!s) return;
  if (s->dir) closedir(s->dir);
  delete s;
}

uint32_t currentDirectory(char* out, uint32_t capacity) {
  if (!getcwd(out, capacity)) return 0;
  return static_cast<uint32_t>(strlen(out));
}

uint32_t driveCurrentDirectory(int, char*, uint32_t) { return 0; }

bool setCurrentDirectory(const char* path, FileError* err) {
  if (chdir(path) == 0) return true;
  setErrno(err, errno);
  return false;
}

uint32_t getEnv(const char* name, char* out, uint32_t capacity) {
  const char* value = getenv(name);
  if (!value) return 0;
  size_t len = strlen(value);
  if (len > 0xFFFFFFF0u) return 0;
  if (len < capacity) memcpy(out, value, len + 1);
  return static_cast<uint32_t>(len);
}

bool setEnv(const char* name, const char* value) {
  return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

uint32_t moduleFileName(char* out, uint32_t capacity) {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&moduleFileName), &info) || !info.dli_fname) return 0;
  char* full = realpath(info.dli_fname, nullptr);
  const char* name = full ? full : info.dli_fname;
  size_t len = strlen(name);
  bool fits = len < capacity;
  if (fits) memcpy(out, name, len + 1);
  free(full);
  return fits ? static_cast<uint32_t>(len) : 0;
}

void* loadLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* libraryFunction(void* module, const char* name) { return dlsym(module, name); }

void freeLibrary(void* module) {
  if (module) dlclose(module);
}

void localTime(DateTime* out) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  out->day = static_cast<uint16_t>(local.tm_mday);
  out->month = static_cast<uint16_t>(local.tm_mon + 1);
  out->year = static_cast<uint16_t>(local.tm_year + 1900);
  out->hour = static_cast<uint16_t>(local.tm_hour);
  out->minute = static_cast<uint16_t>(local.tm_min);
  out->second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  out->millisecond = static_cast<uint16_t>(now.tv_nsec / 1000000);
}

uint32_t tickCount() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

bool nextKeyDown(uint32_t*) { return false; }

void beep() {}

bool postKeyDown(uint32_t) { return false; }

int windowTextFits(void*, const char*) { return 0; }

void setWindowText(void*, const char*) {}

}  // namespace platform
