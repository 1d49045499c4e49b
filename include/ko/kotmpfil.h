// Temporary-file space: a flat, byte-addressed scratch space of up to 128 MB that lives in
// temporary files behind a small two-way set-associative page cache. The B-tree keeps its
// nodes here; clients allocate blocks, read and write bytes or take pointers into pages.
//
// Threads: each call takes the space's lock (unless made with noLocking), but the pointers
// of tmpPointer last only until the next calls: a thread that takes pointers needs the space alone.
#ifndef KO_KOTMPFIL_H
#define KO_KOTMPFIL_H

#include "ko/kocritse.h"
#include "ko/kosorted.h"
#include "ko/ram.h"

class KoString;

// A free block of the space, ordered by address in the free list.
class KO_API TmpSpace : public KoObject {
 public:
  TmpSpace(uint32_t address, uint32_t length) : address_(address), length_(length) {}
  ~TmpSpace() override;
  int16_t compare(const KoObject* other) const override;

  uint32_t getAddress() const { return address_; }
  uint32_t getLength() const { return length_; }
  void setAddress(uint32_t address) { address_ = address; }
  void setLength(uint32_t length) { length_ = length; }

 private:
  uint32_t address_;
  uint32_t length_;
};

class KO_API KoTmpFile : public KoObject {
 public:
  static constexpr uint32_t kPageSize = 2048;
  static constexpr uint32_t kMaxPages = 65536;                  // 128 MB of space
  static constexpr uint32_t kFirstFileMaxPages = 16384;         // 32 MB in the first file
  static constexpr uint32_t kAll = 0xFFFFFFFFu;                 // size: everything from the address on
  static constexpr uint32_t kNameCapacity = 260;                // a generated temporary name

  // cacheSize: bytes of page cache, two 2048-byte pages per 4096-byte set (rounded down to
  // a power-of-two number of sets, at least one). noLocking nonzero: one thread only.
  KoTmpFile(uint32_t cacheSize, uint32_t noLocking);
  ~KoTmpFile() override;
  KoTmpFile(const KoTmpFile&) = delete;
  KoTmpFile& operator=(const KoTmpFile&) = delete;

  // size bytes at the end of the space, 4-aligned and inside one page when size <= 2048.
  uint32_t getContiguousSpace(uint32_t size);
  // size bytes, first fit from the free list, else from the end. kAll reserves the rest.
  // A block that would reach past the 128 MB of the space fails at once with
  // kMsgTempSpaceFull (2726, "The temporary file space is full.").
  KoStatus tmpFindSpace(uint32_t size, uint32_t* address);
  // Gives a block back (kAll: everything from address on). Never fails; a block that
  // cannot be recorded is lost space.
  void tmpFreeSpace(uint32_t address, uint32_t size);

  // Part of a page that has gone out to a file and is not in the cache is read from or
  // written to the file directly, without bringing the page in, unless the same page was
  // the last one so passed by in its set: then it comes into the cache.
  KoStatus tmpRead(uint32_t address, void* buffer, uint32_t length);
  KoStatus tmpWrite(uint32_t address, const void* data, uint32_t length);
  // The same in pieces of at most 65536 bytes.
  KoStatus readHuge(uint32_t address, void* buffer, uint32_t length);
  KoStatus writeHuge(uint32_t address, const void* data, uint32_t length);
  // Reads length bytes into the start of string, which then holds exactly them (and a NUL
  // behind them).
  KoStatus read(uint32_t address, KoString* string, uint32_t length);
  // Makes the address's page resident: a pointer to the address in the cache and the
  // bytes to the end of its page. The pointers of the last two calls are valid together
  // until the next operation that could evict them. forWrite marks the page dirty.
  KoStatus tmpPointer(uint32_t address, void** pointer, uint16_t* available, uint16_t forWrite);
  // The same for a block of length bytes inside one page (a tree node): only those bytes
  // need be brought in, so a block costs a transfer of its own size, not of its page's.
  // A block that is empty or crosses its page's end fails with kMsgInvalidParameter.
  KoStatus tmpBlockPointer(uint32_t address, uint32_t length, void** pointer, uint16_t forWrite);

  // Discards the whole space and deletes the temporary files; keepCache keeps the cache
  // memory for the next use.
  void tmpTruncate(uint32_t keepCache);
  // Closes the files between uses; they reopen by name on demand. Linux keeps them open
  // instead: their names are removed as soon as they are made, so that no temporary file
  // outlives the process, even a killed one (Windows spares its handles and keeps names).
  void tmpLoseFocus();

  uint32_t getEnd() const { return end_; }
  uint32_t getCacheSize() const { return cacheSize_; }
  // The temporary files' names (null: not created; on Linux the name is gone from the
  // directory once the file is made) and the first file's page count.
  const char* getFirstFileName() const { return files_[0].name; }
  const char* getSecondFileName() const { return files_[1].name; }
  uint32_t getFirstFilePages() const { return firstPages_; }
  const KoSortedArray& getFreeList() const { return freeList_; }

 private:
  struct File {
    int32_t handle;
    char* name;
  };
  // A slot holds the valid bytes [low, high) of its page.
  struct Set {
    uint16_t page[2];
    uint16_t low[2];
    uint16_t high[2];
    uint32_t flags;
  };

  KoStatus startCache();
  // A cache larger than one chunk can describe comes from the huge buffers.
  bool hugeCache() const { return setCount_ * 2 * kPageSize > kRamMaxRequest; }
  KoStatus findPage(uint32_t page, uint32_t from, uint32_t to, bool forWrite, bool overwrite, unsigned char** frame);
  KoStatus widen(Set& set, uint32_t slot, uint32_t page, unsigned char* frame, uint32_t from, uint32_t to,
                 bool overwrite);
  KoStatus writePage(uint32_t page, const unsigned char* frame, uint32_t from, uint32_t to);
  KoStatus readPage(uint32_t page, unsigned char* frame, uint32_t from, uint32_t to);
  File* fileOf(uint32_t page, uint32_t* offset);
  File* passBy(uint32_t page, uint32_t* offset);
  File* wouldPassBy(uint32_t page, uint32_t* offset);
  uint32_t joinNext(uint32_t page, uint32_t piece, uint32_t length, const File* file, uint32_t at);
  bool isCached(uint32_t page) const;
  KoStatus openFile(File& file, uint32_t createMode);
  KoStatus checkRange(uint32_t address, uint32_t length);
  void mergeFreeBlocks();
  void dropFreeBlocksFromEnd();

  uint32_t cacheSize_;
  uint16_t highestPage_ = 0;
  uint32_t end_ = 1;
  uint32_t anyPageWritten_ = 0;
  uint32_t firstPages_ = 0;
  uint32_t setCount_;
  File files_[2] = {{0, nullptr}, {0, nullptr}};
  Set* sets_ = nullptr;
  unsigned char* cache_ = nullptr;
  KoSortedArray freeList_;
  KoCriticalSection lock_;
};

#endif
