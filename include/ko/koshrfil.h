// A virtual scratch file kept in the space of a KoTmpFile, so that many small scratch files
// of a driver share one temporary file: its bytes live in 4096-byte pages taken from the
// store as the file grows.
//
// Threads: a KoSharedFile, with the KoTmpFile it lives in, belongs to one thread at a time.
#ifndef KO_KOSHRFIL_H
#define KO_KOSHRFIL_H

#include "ko/koarray.h"

class KoTmpFile;

class KO_API KoSharedFile : public KoObject {
 public:
  static constexpr uint32_t kPageSize = 4096;

  // store holds the pages and must outlive the file.
  explicit KoSharedFile(KoTmpFile* store) : store_(store) {}
  ~KoSharedFile() override;
  KoSharedFile(const KoSharedFile&) = delete;
  KoSharedFile& operator=(const KoSharedFile&) = delete;

  // Reads bytes of existing pages only; a range beyond them fails.
  KoStatus read(uint32_t offset, void* buffer, uint32_t length);
  // Writes anywhere: pages up to the last one written are taken as needed.
  KoStatus write(uint32_t offset, const void* data, uint32_t length);
  // Gives every page back to the store.
  void truncate();

  uint32_t getPageCount() const { return pages_.getCount(); }
  // The store address of page n of the file.
  uint32_t getPageAddress(uint32_t n) const { return pages_.getAt(n); }

 private:
  KoTmpFile* store_;
  KoArrayU32 pages_;
};

#endif
