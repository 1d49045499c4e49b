// Pieces shared by the POSIX backend's registry store and initialisation files: a byte
// buffer on the backend's heap, whole-file reads, updates that replace a file
// atomically under a lock every writer takes, and case-blind names in the ANSI code page.
#ifndef KO_PLATFORM_POSIX_TEXTFILE_H
#define KO_PLATFORM_POSIX_TEXTFILE_H

#include <cstdint>

#include "platform/platform.h"

namespace platform {

// Grows on the backend's heap; after a failed growth it stays failed and keeps nothing new.
class TextBuffer {
 public:
  TextBuffer() = default;
  ~TextBuffer();
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  bool append(const void* bytes, uint32_t n);
  bool append(char c) { return append(&c, 1); }
  bool append(const char* text);
  // Shortens the text to n bytes (n at most the length).
  void truncate(uint32_t n) { length_ = n; }
  // Hands the bytes over (the caller frees them with heapFree); the buffer is empty again.
  char* release();

  const char* data() const { return data_; }
  uint32_t length() const { return length_; }
  bool failed() const { return failed_; }

 private:
  char* data_ = nullptr;
  uint32_t length_ = 0;
  uint32_t capacity_ = 0;
  bool failed_ = false;
};

// Reads the whole file into out. A missing file is no failure: *missing tells it.
bool readWholeFile(const char* name, TextBuffer* out, bool* missing, FileError* err);

// Permissions of a file an update creates: initialisation files are anyone's to read as on
// Windows; the registry store holds passwords of data sources and is its owner's alone.
enum : uint32_t { kCreateShared = 0666, kCreatePrivate = 0600 };

// One writer's update of a file: begin waits for the lock that all writers of the file
// take and reads what the file holds then; commit writes the new text to a file beside it
// and renames that over the old one, so readers see the old or the new text, never a mix.
// The lock goes with the object.
class FileUpdate {
 public:
  FileUpdate() = default;
  ~FileUpdate();
  FileUpdate(const FileUpdate&) = delete;
  FileUpdate& operator=(const FileUpdate&) = delete;

  // create: a missing file is made (empty, with the permissions of mode less the umask);
  // otherwise exists() is false and there is no lock.
  bool begin(const char* name, bool create, uint32_t mode, FileError* err);
  bool exists() const { return fd_ >= 0; }
  const TextBuffer& text() const { return text_; }
  bool commit(const char* bytes, uint32_t n, FileError* err);

 private:
  bool readAll(FileError* err);

  int fd_ = -1;
  char* path_ = nullptr;  // the file's real name (symbolic links followed)
  uint32_t mode_ = 0;
  TextBuffer text_;
};

// Case-blind order of two names: one-byte characters upper-cased, two-byte characters
// compared as they are.
int compareNamesCi(const char* a, uint32_t alen, const char* b, uint32_t blen);
inline bool sameNameCi(const char* a, uint32_t alen, const char* b, uint32_t blen) {
  return alen == blen && compareNamesCi(a, alen, b, blen) == 0;
}

}  // namespace platform

#endif
