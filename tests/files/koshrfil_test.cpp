/*
 * Tests a paged file kept inside a shared KoTmpFile store. Writes take store pages as the file's
 * pages fill, and reads and writes that cross a page boundary are split across pages. Truncation
 * hands every page back to the store, and several files can interleave in one store. Two fault
 * walks rerun a write-then-read under failing memory and failing store I/O, checking that the
 * failures are reported and that the pages go back.
 */
#include "ko/koshrfil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ko/koerror.h"
#include "ko/kotmpfil.h"
#include "support/faultwalk.h"
#include "support/iofaultwalk.h"

namespace {

// The i >> 9 term shifts the pattern every 512 bytes, so with seed 1 byte 0 is 13 but byte 512 is
// 14; the seed keeps two files' data apart.
std::vector<unsigned char> bytes(uint32_t length, uint32_t seed) {
  std::vector<unsigned char> out(length);
  for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(i * 29 + seed * 13 + (i >> 9));
  return out;
}

// A failed read is flagged by the expectation but still returns the zero-filled buffer, so the
// caller's comparison fails as well.
std::vector<unsigned char> readAll(KoSharedFile& file, uint32_t offset, uint32_t length) {
  std::vector<unsigned char> out(length);
  EXPECT_EQ(KoStatusOk, file.read(offset, out.data(), length));
  return out;
}

TEST(KoSharedFileTest, PagesAreTakenAsTheFileGrows) {
  KoTmpFile store(8192, 1);
  KoSharedFile file(&store);
  std::vector<unsigned char> data = bytes(5000, 1);
  ASSERT_EQ(KoStatusOk, file.write(0, data.data(), 5000));
  // 5000 bytes fill one 4096-byte page and 904 bytes of a second.
  EXPECT_EQ(2u, file.getPageCount());
  EXPECT_EQ(data, readAll(file, 0, 5000));

  // 10 bytes at 4090: the last 6 of page 0 and the first 4 of page 1.
  ASSERT_EQ(KoStatusOk, file.write(4090, "0123456789", 10));
  unsigned char got[6];
  // Reading the store at the page's address checks that each page is one run of store bytes.
  ASSERT_EQ(KoStatusOk, store.tmpRead(file.getPageAddress(0) + 4090, got, 6));
  EXPECT_EQ(0, std::memcmp(got, "012345", 6));
  ASSERT_EQ(KoStatusOk, store.tmpRead(file.getPageAddress(1), got, 4));
  EXPECT_EQ(0, std::memcmp(got, "6789", 4));
  EXPECT_EQ(2u, file.getPageCount());
}

TEST(KoSharedFileTest, TwoFilesShareOneStore) {
  KoTmpFile store(4096, 1);
  KoSharedFile a(&store), b(&store);
  std::vector<unsigned char> da = bytes(20000, 2), db = bytes(15000, 3);
  for (uint32_t at = 0; at < 20000; at += 1000) {
    ASSERT_EQ(KoStatusOk, a.write(at, da.data() + at, 1000));
    if (at < 15000) {
      ASSERT_EQ(KoStatusOk, b.write(at, db.data() + at, 1000));
    }
  }
  EXPECT_EQ(da, readAll(a, 0, 20000));
  EXPECT_EQ(db, readAll(b, 0, 15000));
}

TEST(KoSharedFileTest, TruncateGivesThePagesBack) {
  KoTmpFile store(8192, 1);
  KoSharedFile file(&store);
  std::vector<unsigned char> data = bytes(9000, 4);
  ASSERT_EQ(KoStatusOk, file.write(0, data.data(), 9000));
  EXPECT_EQ(3u, file.getPageCount());
  uint32_t first = file.getPageAddress(0);
  file.truncate();
  EXPECT_EQ(0u, file.getPageCount());
  // An end of 1 means the store's end is back where it was before any page was taken.
  EXPECT_EQ(1u, store.getEnd()) << "the store's space is back";
  ASSERT_EQ(KoStatusOk, file.write(0, "abc", 3));
  EXPECT_EQ(1u, file.getPageCount());
  EXPECT_EQ(first, file.getPageAddress(0));
  EXPECT_EQ((std::vector<unsigned char>{'a', 'b', 'c'}), readAll(file, 0, 3));
}

// A write past the end takes the pages in between, so each byte keeps its place.
TEST(KoSharedFileTest, AWritePastTheEndKeepsPagesInPlace) {
  KoTmpFile store(8192, 1);
  KoSharedFile file(&store);
  ASSERT_EQ(KoStatusOk, file.write(0, "head", 4));
  ASSERT_EQ(KoStatusOk, file.write(3 * 4096 + 5, "tail", 4));
  // Pages 1 and 2 are taken only to keep offsets in place: the tail at 12293 lands in page 3, the
  // fourth.
  EXPECT_EQ(4u, file.getPageCount());
  EXPECT_EQ((std::vector<unsigned char>{'t', 'a', 'i', 'l'}), readAll(file, 3 * 4096 + 5, 4));
  EXPECT_EQ((std::vector<unsigned char>{'h', 'e', 'a', 'd'}), readAll(file, 0, 4));
}

TEST(KoSharedFileTest, ReadingBeyondThePagesFails) {
  KoErrorList list(nullptr, 1);
  ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&list));
  KoTmpFile store(8192, 1);
  KoSharedFile file(&store);
  unsigned char buffer[8];
  // A file with no pages has nothing to read, and the failure is recorded in the installed list as
  // an invalid parameter.
  EXPECT_EQ(KoStatusFailed, file.read(0, buffer, 1));
  EXPECT_EQ(kMsgInvalidParameter, KoErrorKeeper::getLastErrorNumber());
  ASSERT_EQ(KoStatusOk, file.write(0, "x", 1));
  EXPECT_EQ(KoStatusOk, file.read(4095, buffer, 1));
  // The one byte written took one page, so reads end at that page's last byte, 4095, not at the
  // written length.
  EXPECT_EQ(KoStatusFailed, file.read(4095, buffer, 2));
  KoErrorKeeper::giveUpErrorList();
}

TEST(KoSharedFileTest, MemoryFailuresOfWriteAndRead) {
  std::vector<unsigned char> data = bytes(40000, 5);
  walkMemoryFaults([&] {
    KoTmpFile store(4096, 1);
    uint32_t storeEnd = store.getEnd();
    auto* file = new KoSharedFile(&store);
    if (!file) return false;
    bool ok = file->write(0, data.data(), 40000) == KoStatusOk;
    std::vector<unsigned char> got(40000);
    ok = ok && file->read(0, got.data(), 40000) == KoStatusOk;
    if (ok) {
      EXPECT_EQ(data, got);
    }
    delete file;
    // On every run, failed or not, deleting the file must bring the store back to its starting
    // end.
    EXPECT_EQ(storeEnd, store.getEnd()) << "pages not given back";
    return ok;
  });
}

TEST(KoSharedFileTest, StoreFileFailuresArePassedOn) {
  std::vector<unsigned char> data = bytes(40000, 6);
  uint32_t points = walkIoFaults(KoTestIoWrite | KoTestIoRead | KoTestIoOpen, 0, [&] {
    KoTmpFile store(4096, 1);
    // Past the first file's reach, so that no failed write is absorbed by a second file.
    uint32_t filler;
    // A nonzero result from tmpFindSpace ends this run as failed.
    if (store.tmpFindSpace(KoTmpFile::kFirstFileMaxPages * KoTmpFile::kPageSize, &filler)) return false;
    KoSharedFile file(&store);
    std::vector<unsigned char> got(40000);
    return file.write(0, data.data(), 40000) == KoStatusOk && file.read(0, got.data(), 40000) == KoStatusOk &&
           got == data;
  });
  // More than three fault points means the walk reached the store's opens, reads or writes several
  // times.
  EXPECT_LT(3u, points) << "the store's files were never touched";
}

}  // namespace
