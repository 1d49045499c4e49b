/*
 * Provides the POSIX backend's growable heap byte buffer, whole-file reads, locked file updates
 * and case-blind name ordering. TextBuffer grows by half again plus 64 bytes and stays failed
 * after any failed growth. FileUpdate::begin must come before commit. begin opens the file, waits
 * for the writers' lock, checks that the name still leads to the locked file, then records its
 * real path and permissions and reads its text. commit writes a sibling file, syncs it and renames
 * it over that path.
 */
#include "platform/posix/textfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fault.h"

namespace platform {

namespace {

// The writers' lock: one byte far beyond any data and beyond the bytes that the file
// services lock for sharing modes, so readers opening the file are never held up.
constexpr off_t kWriterLockByte = INT64_MAX - 3;

void setError(FileError* err, int32_t code, int native) {
  err->code = code;
  err->native = native;
}

// Any errno not listed maps to kFileErrIo, and the raw errno is always kept in native.
void setErrno(FileError* err, int e) {
  int32_t code = kFileErrIo;
  if (e == ENOENT || e == ENOTDIR) code = kFileErrNotFound;
  else if (e == EACCES || e == EPERM || e == EROFS || e == EISDIR) code = kFileErrAccess;
  else if (e == EMFILE || e == ENFILE) code = kFileErrTooManyOpen;
  else if (e == ENOMEM) code = kFileErrNoMemory;
  setError(err, code, e);
}

// An open-file-description lock belongs to this descriptor, so it is released when that descriptor
// is closed; the wait is retried after signals.
bool lockWriters(int fd) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kWriterLockByte;
  fl.l_len = 1;
  int rc;
  do rc = fcntl(fd, F_OFD_SETLKW, &fl);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

TextBuffer::~TextBuffer() { heapFree(data_); }

bool TextBuffer::append(const void* bytes, uint32_t n) {
  if (failed_) return false;
  if (n > capacity_ - length_) {
    // Example: length 100 plus n 20 asks for 120*3/2+64 = 244 bytes.
    uint64_t want = (static_cast<uint64_t>(length_) + n) * 3 / 2 + 64;
    // Keeping capacity below 2^31 means it fits uint32_t, and later sums such as length_ + n
    // cannot wrap.
    if (want > 0x7FFFFFFFu) {
      failed_ = true;
      return false;
    }
    char* grown = static_cast<char*>(heapResize(data_, static_cast<size_t>(want)));
    if (!grown) {
      failed_ = true;
      return false;
    }
    data_ = grown;
    capacity_ = static_cast<uint32_t>(want);
  }
  if (n) memcpy(data_ + length_, bytes, n);
  length_ += n;
  return true;
}

bool TextBuffer::append(const char* text) { return append(text, static_cast<uint32_t>(strlen(text))); }

char* TextBuffer::release() {
  char* out = data_;
  data_ = nullptr;
  length_ = capacity_ = 0;
  return out;
}

bool readWholeFile(const char* name, TextBuffer* out, bool* missing, FileError* err) {
  *missing = false;
  int32_t fd = fileOpen(name, 0, err);
  if (fd < 0) {
    // A missing file counts as success and leaves out untouched.
    if (err->code == kFileErrNotFound) {
      *missing = true;
      return true;
    }
    return false;
  }
  char chunk[4096];
  bool ok = true;
  for (;;) {
    int64_t n = fileRead(fd, -1, chunk, sizeof chunk, err);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!out->append(chunk, static_cast<uint32_t>(n))) {
      setError(err, kFileErrNoMemory, ENOMEM);
      ok = false;
      break;
    }
  }
  FileError ignored;
  fileClose(fd, &ignored);
  return ok;
}

FileUpdate::~FileUpdate() {
  if (fd_ >= 0) close(fd_);  // releases the lock
  heapFree(path_);
}

bool FileUpdate::begin(const char* name, bool create, uint32_t mode, FileError* err) {
  // The lock belongs to the file the name stands for at the moment it is taken: a writer
  // that waited while another renamed a new file over it must take the new file's lock.
  for (;;) {
    if (ioFaultDue(kIoFaultOpen)) {
      setError(err, kFileErrTooManyOpen, EMFILE);
      return false;
    }
    int fd;
    do fd = open(name, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), static_cast<mode_t>(mode));
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // Returns success with fd_ still -1 and no lock held, so exists() reports false.
      if (!create && errno == ENOENT) return true;
      setErrno(err, errno);
      return false;
    }
    struct stat held, now;
    if (!lockWriters(fd) || fstat(fd, &held) != 0) {
      setErrno(err, errno);
      close(fd);
      return false;
    }
    if (S_ISDIR(held.st_mode)) {
      close(fd);
      setError(err, kFileErrAccess, EISDIR);
      return false;
    }
    // If the name now leads to another file, or to none, another writer replaced or removed it
    // while this one waited; that descriptor is dropped and the loop locks again.
    if (stat(name, &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
      fd_ = fd;
      // A private file stays private whatever an older writer left.
      mode_ = held.st_mode & (mode == kCreatePrivate ? 0700 : 07777);
      break;
    }
    close(fd);
  }
  // Renaming onto the resolved path replaces a symbolic link's target rather than the link itself;
  // if resolution fails, the given name is used.
  char* real = realpath(name, nullptr);
  const char* kept = real ? real : name;
  path_ = heapCopy(kept, strlen(kept));
  free(real);
  if (!path_) {
    setError(err, kFileErrNoMemory, ENOMEM);
    return false;
  }
  return readAll(err);
}

bool FileUpdate::readAll(FileError* err) {
  char chunk[4096];
  off_t at = 0;
  for (;;) {
    if (ioFaultDue(kIoFaultRead)) {
      setError(err, kFileErrIo, EIO);
      return false;
    }
    // Reads by offset from 0, independent of the descriptor's file position.
    ssize_t n = pread(fd_, chunk, sizeof chunk, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      setErrno(err, errno);
      return false;
    }
    if (n == 0) return true;
    if (!text_.append(chunk, static_cast<uint32_t>(n))) {
      setError(err, kFileErrNoMemory, ENOMEM);
      return false;
    }
    at += n;
  }
}

bool FileUpdate::commit(const char* bytes, uint32_t n, FileError* err) {
  TextBuffer tmp;
  // The trailing NUL makes tmp.data() usable as a C string name.
  if (!tmp.append(path_) || !tmp.append(".ko-new") || !tmp.append('\0')) {
    setError(err, kFileErrNoMemory, ENOMEM);
    return false;
  }
  const char* tmpName = tmp.data();
  int32_t fd = fileOpen(tmpName, kOpenCreate, err);
  if (fd < 0) return false;
  fchmod(fd, mode_);  // the new file keeps the old one's permissions
  int64_t written = n ? fileWrite(fd, -1, bytes, n, err) : 0;
  bool ok = written == static_cast<int64_t>(n);
  // A short write with no reported error is recorded as a full disk.
  if (!ok && written >= 0) setError(err, kFileErrIo, ENOSPC);
  // The data is synced before the rename, so a crash cannot leave the new name pointing at
  // unwritten text.
  if (ok && fsync(fd) != 0) {
    setErrno(err, errno);
    ok = false;
  }
  FileError closeErr;
  // A close error is reported only when nothing failed before it.
  if (!fileClose(fd, &closeErr) && ok) {
    *err = closeErr;
    ok = false;
  }
  if (ok && rename(tmpName, path_) != 0) {
    setErrno(err, errno);
    ok = false;
  }
  // On any failure the old file is left as it was and the partial sibling is removed.
  if (!ok) unlink(tmpName);
  return ok;
}

int compareNamesCi(const char* a, uint32_t alen, const char* b, uint32_t blen) {
  const CharTables& t = charTables();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* q = reinterpret_cast<const uint8_t*>(b);
  uint32_t i = 0, j = 0;
  while (i < alen && j < blen) {
    // A lead byte in the last position has no partner, so it is compared as a one-byte character.
    bool pLead = t.lead[p[i]] && i + 1 < alen;
    bool qLead = t.lead[q[j]] && j + 1 < blen;
    uint8_t x = pLead ? p[i] : t.upper[p[i]];
    uint8_t y = qLead ? q[j] : t.upper[q[j]];
    if (x != y) return x < y ? -1 : 1;
    // When the first bytes match, the two-byte character sorts after the one-byte one.
    if (pLead != qLead) return pLead ? 1 : -1;
    if (pLead) {
      if (p[i + 1] != q[j + 1]) return p[i + 1] < q[j + 1] ? -1 : 1;
      ++i;
      ++j;
    }
    ++i;
    ++j;
  }
  // Example: "AB" sorts after "ab" cut to length 1.
  if (i < alen) return 1;
  if (j < blen) return -1;
  return 0;
}

}  // namespace platform
