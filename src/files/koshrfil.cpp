// Shared files: a virtual file as a list of 4096-byte pages in temporary-file space.
#include "ko/koshrfil.h"

#include "ko/koerror.h"
#include "ko/kotmpfil.h"

KoSharedFile::~KoSharedFile() { truncate(); }

KoStatus KoSharedFile::write(uint32_t offset, const void* data, uint32_t length) {
  if (!length) return KoStatusOk;
  if (static_cast<uint64_t>(offset) + length > 0xFFFFFFFFull) {
    errAddError(kMsgInvalidParameter);
    return KoStatusFailed;
  }
  const unsigned char* in = static_cast<const unsigned char*>(data);
  uint32_t page = offset / kPageSize;
  uint32_t inPage = offset % kPageSize;
  while (length) {
    // A write that starts past the end takes the pages in between too, so that every page
    // keeps its place in the file.
    while (page >= pages_.getCount()) {
      uint32_t address;
      if (store_->tmpFindSpace(kPageSize, &address)) return KoStatusFailed;
      if (pages_.add(address)) {
        store_->tmpFreeSpace(address, kPageSize);
        return KoStatusFailed;
      }
    }
    uint32_t piece = kPageSize - inPage < length ? kPageSize - inPage : length;
    if (store_->tmpWrite(pages_.getAt(page) + inPage, in, piece)) return KoStatusFailed;
    in += piece;
    length -= piece;
    ++page;
    inPage = 0;
  }
  return KoStatusOk;
}

KoStatus KoSharedFile::read(uint32_t offset, void* buffer, uint32_t length) {
  if (!length) return KoStatusOk;
  if (static_cast<uint64_t>(offset) + length > static_cast<uint64_t>(pages_.getCount()) * kPageSize) {
    errAddError(kMsgInvalidParameter);
    return KoStatusFailed;
  }
  unsigned char* out = static_cast<unsigned char*>(buffer);
  uint32_t page = offset / kPageSize;
  uint32_t inPage = offset % kPageSize;
  while (length) {
    uint32_t piece = kPageSize - inPage < length ? kPageSize - inPage : length;
    if (store_->tmpRead(pages_.getAt(page) + inPage, out, piece)) return KoStatusFailed;
    out += piece;
    length -= piece;
    ++page;
    inPage = 0;
  }
  return KoStatusOk;
}

void KoSharedFile::truncate() {
  // Last page first, so that pages at the store's end lower it as they go.
  for (uint32_t n = pages_.getCount(); n-- > 0;) store_->tmpFreeSpace(pages_.getAt(n), kPageSize);
  (void)pages_.shrink(0);  // cutting to no slots frees them and cannot fail
}
