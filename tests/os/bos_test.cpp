/*
 * Exercises the bos operating-system layer through gtest. It covers file handles opened with mode
 * bits, read, written, sized, sought and region-locked, along with writers' lock files, PATH
 * search, file status and attributes, enumerations, the current directory, the environment,
 * library loading, the clock and path fitting. Tests call the public functions and read results
 * back through std::filesystem or the layer's own calls. On failures they check the message id and
 * texts reported, clearing the last report first. Fault walks replay a scenario while failing one
 * hookable I/O or memory point at a time, and the count of points they return is checked against
 * the steps a call is expected to take. Tests that move the current directory or change a variable
 * hold a Restore so the next test starts from the same state.
 */
#include "ko/bos.h"
#include "ko/messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/faultwalk.h"
#include "os/bosint.h"
#include "support/iofaultwalk.h"
#include "ko/corehooks.h"
#include "ko/oshooks.h"
#include "ko/testhooks.h"
#include "support/testdir.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
// Separator between entries of a PATH-like list, used to build the PATH values that the search
// tests set.
const char kListSep[] = ";";
#else
const char kListSep[] = ":";
#endif

// A name buffer as the layer expects it (260 bytes covers generated temporary names).
struct Name {
  // Fixed 260-byte buffer; bosFileOpen receives it writable, since the temporary-file tests show
  // the layer writing a generated name back into the name it is given.
  char text[260];
  explicit Name(const std::string& s) {
    // Zeroing first and copying at most 259 bytes keeps the text NUL-terminated even for the
    // 300-byte names in the failure cases, so the reported name is the first 259 bytes.
    std::memset(text, 0, sizeof text);
    std::strncpy(text, s.c_str(), sizeof text - 1);
  }
};

// Keeps the process's current directory and an environment variable across a test.
class Restore {
 public:
  // Captures the working directory in a 256-byte buffer and, when a variable is named, whether it
  // was set and its value, so the destructor can put both back.
  explicit Restore(const char* variable = nullptr) : variable_(variable) {
    EXPECT_EQ(KoStatusOk, bosgtcwd(cwd_, 0));
    if (variable_) {
      const char* v = std::getenv(variable_);
      had_ = v != nullptr;
      if (v) value_ = v;
    }
  }
  // Runs at scope end even after a failed ASSERT, so a test that changed directory or PATH does
  // not leak that state into later tests.
  ~Restore() {
    EXPECT_EQ(KoStatusOk, bosstcwd(cwd_));
    // A variable that was unset before is unset again (null value) rather than being left set to
    // an empty string.
    if (variable_) koTestSetEnv(variable_, had_ ? value_.c_str() : nullptr);
  }

 private:
  char cwd_[256];
  const char* variable_;
  bool had_ = false;
  std::string value_;
};

// Opens a name through a Name buffer and returns the handle. On failure it checks that the layer
// reset the handle to 0, so callers can treat a zero result as "refused".
int32_t openOrZero(const std::string& name, uint32_t mode) {
  Name n(name);
  int32_t h = -1;
  if (bosFileOpen(n.text, mode, &h) != KoStatusOk) {
    EXPECT_EQ(0, h);
  }
  return h;
}

// Each case pairs a failing name and mode with the expected message: plain and exclusive opens of
// a missing file report kMsgCannotOpen, and creates report kMsgCannotCreate. The text checked is
// the name as given, truncated to 259 bytes for the overlong names.
TEST(BosFileOpen, FailuresPostTheOpenOrCreateMessageWithTheNameAsGiven) {
  TestDir t;
  struct Case {
    std::string name;
    uint32_t mode;
    uint16_t id;
  } cases[] = {
      {t.path("missing.dat"), 0, kMsgCannotOpen},
      {t.path("missing.dat"), kBosOpenReadWrite | kBosOpenExclusive, kMsgCannotOpen},
      {t.path("nodir") + kSep + "new.dat", kBosOpenCreate, kMsgCannotCreate},
      {std::string(300, 'a'), 0, kMsgCannotOpen},
      {std::string(300, 'a'), kBosOpenCreate, kMsgCannotCreate},
  };
  for (const Case& c : cases) {
    koTestClearLastReport();
    Name n(c.name);
    // Seeded with a nonzero value so the test can see that a failed open writes 0 back instead of
    // leaving the output untouched.
    int32_t h = 77;
    EXPECT_EQ(KoStatusFailed, bosFileOpen(n.text, c.mode, &h)) << c.name;
    EXPECT_EQ(0, h);
    KoTestReport r = lastReport();
    EXPECT_EQ(c.id, r.id) << c.name;
    EXPECT_EQ(c.name.substr(0, 259), r.text1);
  }
}

TEST(BosFile, WriteReadSeekAndSizeOnOneHandle) {
  TestDir t;
  // kBosOpenCreate on a new name gives a read/write handle; the writes below depend on that.
  int32_t h = openOrZero(t.path("data.bin"), kBosOpenCreate);
  ASSERT_GT(h, 0);
  // A position of -1 continues from the current position. Here that is 0 on the fresh file, so
  // "hello world" fills bytes 0 to 10, and the next write at 6 overwrites "world".
  ASSERT_EQ(KoStatusOk, bosFileWrite(h, -1, "hello world", 11));
  ASSERT_EQ(KoStatusOk, bosFileWrite(h, 6, "WORLD", 5));
  // A zero-byte write succeeds and changes nothing, so the size stays at 11.
  EXPECT_EQ(KoStatusOk, bosFileWrite(h, -1, "ignored", 0));
  char buf[32] = {};
  uint32_t got = 0;
  ASSERT_EQ(KoStatusOk, bosFileRead(h, 0, buf, sizeof buf, &got));
  EXPECT_EQ(11u, got);
  EXPECT_EQ("hello WORLD", std::string(buf, got));
  // Reading from -1 continues after the previous read, which stopped at the end, so nothing more
  // comes back.
  ASSERT_EQ(KoStatusOk, bosFileRead(h, -1, buf, sizeof buf, &got));
  EXPECT_EQ(0u, got) << "at the end of the file";

  // Origins follow the usual 0 start, 1 current, 2 end. From the end the position is 11. Then
  // start+3 gives 3, and current+2 gives 5. Current-20 would be -15, which is refused with
  // 0xFFFFFFFF, and origin 3 is refused the same way.
  EXPECT_EQ(11u, bosFileSeek(h, 0, 2));
  EXPECT_EQ(3u, bosFileSeek(h, 3, 0));
  EXPECT_EQ(5u, bosFileSeek(h, 2, 1));
  EXPECT_EQ(0xFFFFFFFFu, bosFileSeek(h, -20, 1));
  EXPECT_EQ(0xFFFFFFFFu, bosFileSeek(h, 0, 3));

  // bosFileSize sets the length. Cutting to 4 leaves "hell", and growing to 8 pads with four zero
  // bytes, which the read below shows.
  ASSERT_EQ(KoStatusOk, bosFileSize(h, 4));
  EXPECT_EQ(4u, bosFileSeek(h, 0, 2));
  ASSERT_EQ(KoStatusOk, bosFileSize(h, 8));
  ASSERT_EQ(KoStatusOk, bosFileRead(h, 0, buf, sizeof buf, &got));
  EXPECT_EQ(std::string("hell\0\0\0\0", 8), std::string(buf, got));
  bosflush(h);
  EXPECT_EQ(KoStatusOk, bosFileClose(h));

  // Create truncates; read-only opens cannot write.
  h = openOrZero(t.path("data.bin"), 0);
  ASSERT_GT(h, 0);
  koTestClearLastReport();
  // A write through a read-only handle fails and posts some message; only a nonzero id is required
  // here.
  EXPECT_EQ(KoStatusFailed, bosFileWrite(h, 0, "x", 1));
  EXPECT_NE(0, lastReportId());
  EXPECT_EQ(KoStatusOk, bosFileClose(h));
  // Opening an existing file with kBosOpenCreate truncates it, so the end is at 0.
  h = openOrZero(t.path("data.bin"), kBosOpenCreate);
  EXPECT_EQ(0u, bosFileSeek(h, 0, 2));
  EXPECT_EQ(KoStatusOk, bosFileClose(h));
  // Handle 0 is accepted as a no-op by close and size, unlike an unknown nonzero handle, which the
  // bad-handle test shows failing.
  EXPECT_EQ(KoStatusOk, bosFileClose(0));
  EXPECT_EQ(KoStatusOk, bosFileSize(0, 100));
}

// The positioned calls read and write where they are told, whatever the position, and a
// write past the end extends the file with zeros between.
TEST(BosFile, PositionedReadsAndWrites) {
  TestDir t;
  int32_t h = openOrZero(t.path("data.bin"), kBosOpenCreate);
  ASSERT_GT(h, 0);
  // Positioned writes: "WORLD" at 6 overwrites part of the first write. "end" at 14 lies past the
  // 11-byte end, so bytes 11 to 13 become zeros and the file grows to 17.
  ASSERT_EQ(KoStatusOk, bosFileWriteAt(h, 0, "hello world", 11));
  ASSERT_EQ(KoStatusOk, bosFileWriteAt(h, 6, "WORLD", 5));
  ASSERT_EQ(KoStatusOk, bosFileWriteAt(h, 14, "end", 3));
  EXPECT_EQ(KoStatusOk, bosFileWriteAt(h, 40, "ignored", 0));
  // The position is still 0 afterwards, which shows positioned writes do not move the file
  // position.
  EXPECT_EQ(0u, bosFileSeek(h, 0, 0));
  struct Case {
    uint32_t offset, count;
    std::string want;
  };
  // Worked reads on the 17-byte file. Offset 15 with count 10 returns the last two bytes "nd".
  // Offsets at or past 17 return zero bytes with a success status rather than an error.
  const Case cases[] = {
      {0, 32, std::string("hello WORLD\0\0\0end", 17)},
      {6, 5, "WORLD"},
      {15, 10, "nd"},  // a short read at the end
      {17, 4, ""},
      {1000, 4, ""},
  };
  for (const Case& c : cases) {
    char buf[32] = {};
    // Preset to 99 so each case proves the count is written, including the empty reads.
    uint32_t got = 99;
    ASSERT_EQ(KoStatusOk, bosFileReadAt(h, c.offset, buf, c.count, &got)) << c.offset;
    EXPECT_EQ(c.want, std::string(buf, got)) << c.offset;
  }
  EXPECT_EQ(17u, bosFileSeek(h, 0, 2));
  EXPECT_EQ(KoStatusOk, bosFileClose(h));
}

// Handle 0 and the unknown handle 4000 both fail with kMsgBadHandle. The read calls also clear the
// returned count, which starts at 5, to 0.
TEST(BosFile, OperationsOnABadHandleReadInvalidHandle) {
  char buf[4];
  uint32_t got = 5;
  koTestClearLastReport();
  EXPECT_EQ(KoStatusFailed, bosFileRead(0, -1, buf, 4, &got));
  EXPECT_EQ(kMsgBadHandle, lastReportId());
  EXPECT_EQ(0u, got);
  koTestClearLastReport();
  EXPECT_EQ(KoStatusFailed, bosFileWrite(4000, -1, buf, 4));
  EXPECT_EQ(kMsgBadHandle, lastReportId());
  koTestClearLastReport();
  EXPECT_EQ(KoStatusFailed, bosFileReadAt(4000, 0, buf, 4, &got));
  EXPECT_EQ(kMsgBadHandle, lastReportId());
  EXPECT_EQ(0u, got);
  koTestClearLastReport();
  EXPECT_EQ(KoStatusFailed, bosFileWriteAt(4000, 8, buf, 4));
  EXPECT_EQ(kMsgBadHandle, lastReportId());
  koTestClearLastReport();
  EXPECT_EQ(KoStatusFailed, bosFileClose(4000));
  EXPECT_EQ(kMsgBadHandle, lastReportId());
  koTestClearLastReport();
  // Region lock arguments, as used throughout: handle, 0 to lock or 1 to unlock, offset, length.
  EXPECT_EQ(KoStatusFailed, bosRegionLock(4000, 0, 0, 1));
  EXPECT_EQ(kMsgBadHandle, lastReportId());
}

// Writes go out in pieces of at most 65534 bytes; the disk filling up in any piece ends
// the write: with nothing of the piece written "Insufficient disk space.", with part of it
// "Error on input or output to a file.".
// The same holds for a positioned write, whose pieces follow each other from its offset.
TEST(BosFileWrite, LargeWritesAndTheDiskFullMessages) {
  TestDir t;
  // Each byte mixes i*7 with i/251, so a misplaced or repeated 64K piece would not compare equal
  // to the source.
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  std::string name = t.path("big.bin");
  for (bool positioned : {false, true}) {
    SCOPED_TRACE(positioned ? "bosFileWriteAt" : "bosFileWrite");
    // Writes all 200000 bytes through a fresh truncating handle, either at the current position or
    // from offset 0. It reports success only if the write itself succeeded, and closes the handle
    // either way.
    auto writeAll = [&] {
      int32_t h = openOrZero(name, kBosOpenCreate);
      if (!h) return false;
      uint32_t n = static_cast<uint32_t>(data.size());
      bool ok = (positioned ? bosFileWriteAt(h, 0, data.data(), n) : bosFileWrite(h, -1, data.data(), n)) == KoStatusOk;
      EXPECT_EQ(KoStatusOk, bosFileClose(h));
      return ok;
    };
    ASSERT_TRUE(writeAll());
    EXPECT_EQ(data, readFile(name));

    // 200000 bytes in 65534-byte pieces is 3 full pieces (196602 bytes) plus 3398, so four writes.
    // Failing each one in turn must post kMsgDiskFull.
    EXPECT_EQ(4u, walkIoFaults(KoTestIoWrite, kMsgDiskFull, writeAll)) << "four pieces";
    // With the partial flag each failing piece writes part of its bytes and the message becomes
    // kMsgIoError. There are still four points to fail.
    EXPECT_EQ(4u, walkIoFaults(KoTestIoWrite | KoTestIoPartial, kMsgIoError, writeAll));
    // A partial failure leaves exactly the bytes before it.
    koTestFailIo(KoTestIoWrite | KoTestIoPartial, 2);
    EXPECT_FALSE(writeAll());
    // Clears the injected fault so that readFile and later steps run without it.
    koTestFailIo(0, 0);
    EXPECT_EQ(data.substr(0, 65534 + 65534 / 2), readFile(name));
  }
}

TEST(BosFileRead, ReadAndOpenFailuresThroughTheHooks) {
  TestDir t;
  std::string name = t.write("in.txt", "abcdef");
  // Opens the six-byte file read-only, reads from offset 2 ("cdef") and then reads at offset 1
  // ("bcdef"). It checks byte counts and contents, so a fault that is swallowed silently would
  // still show up as a failure.
  auto readIt = [&] {
    int32_t h = openOrZero(name, 0);
    if (!h) return false;
    char buf[8];
    uint32_t got = 0;
    bool ok = bosFileRead(h, 2, buf, sizeof buf, &got) == KoStatusOk && got == 4 && std::memcmp(buf, "cdef", 4) == 0 &&
              bosFileReadAt(h, 1, buf, sizeof buf, &got) == KoStatusOk && got == 5 && std::memcmp(buf, "bcdef", 5) == 0;
    EXPECT_EQ(KoStatusOk, bosFileClose(h));
    return ok;
  };
  // The two reads are the two read points, each reporting kMsgIoError. The open is the single open
  // point, and with both flags there are three points in all.
  EXPECT_EQ(2u, walkIoFaults(KoTestIoRead, kMsgIoError, readIt));
  EXPECT_EQ(1u, walkIoFaults(KoTestIoOpen, kMsgCannotOpen, readIt));
  EXPECT_EQ(3u, walkIoFaults(KoTestIoOpen | KoTestIoRead, 0, readIt));
}

TEST(BosRegionLock, ARegionHeldThroughAnotherHandleReadsLocked) {
  TestDir t;
  std::string name = t.write("shared.dat", std::string(100, 'x'));
  int32_t a = openOrZero(name, kBosOpenReadWrite);
  int32_t b = openOrZero(name, kBosOpenReadWrite);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  // Handle a holds bytes 10 to 19.
  ASSERT_EQ(KoStatusOk, bosRegionLock(a, 0, 10, 10));
  // Locking moves the file position to the start of the region.
  EXPECT_EQ(10u, bosFileSeek(a, 0, 1)) << "the file is left at the region";
  koTestClearLastReport();
  // Bytes 15 to 24 overlap a's region. The failure must say the region is locked, not that access
  // was denied.
  EXPECT_EQ(KoStatusFailed, bosRegionLock(b, 0, 15, 10));
  EXPECT_EQ(kMsgRegionLocked, lastReportId()) << "not access denied";
  EXPECT_EQ(KoStatusOk, bosRegionLock(b, 0, 20, 10)) << "adjacent region";
  EXPECT_EQ(KoStatusOk, bosRegionLock(b, 0, 200, 10)) << "beyond the end of the file";
  // Unlocking takes the same offset and length that were locked.
  ASSERT_EQ(KoStatusOk, bosRegionLock(a, 1, 10, 10));
  EXPECT_EQ(KoStatusOk, bosRegionLock(b, 0, 10, 10)) << "free again after the unlock";
  // b now holds 10 to 19, so a single byte at 12 is refused to a; a zero-length request at the
  // same place succeeds because it covers nothing.
  EXPECT_EQ(KoStatusFailed, bosRegionLock(a, 0, 12, 1));
  EXPECT_EQ(KoStatusOk, bosRegionLock(a, 0, 12, 0)) << "length 0 locks nothing";
  EXPECT_EQ(KoStatusOk, bosFileClose(b));
  // After b closes, a can lock 10 to 39, which spans b's former region.
  EXPECT_EQ(KoStatusOk, bosRegionLock(a, 0, 10, 30)) << "closing releases the locks";
  EXPECT_EQ(KoStatusOk, bosFileClose(a));
}

TEST(BosRegionLock, ReadOnlyHandlesLockAsExclusivelyAsOthers) {
  TestDir t;
  std::string name = t.write("ro.dat", std::string(100, 'x'));
  // Two read-only handles and one read/write handle on the same file.
  int32_t r1 = openOrZero(name, 0), r2 = openOrZero(name, 0), rw = openOrZero(name, kBosOpenReadWrite);
  ASSERT_GT(r1, 0);
  ASSERT_GT(r2, 0);
  ASSERT_GT(rw, 0);
  // r1 holds 0 to 9, so r2's 5 to 14 and rw's byte 9 overlap and are refused, while r2 can take 10
  // to 19.
  ASSERT_EQ(KoStatusOk, bosRegionLock(r1, 0, 0, 10));
  koTestClearLastReport();
  EXPECT_EQ(KoStatusFailed, bosRegionLock(r2, 0, 5, 10));
  EXPECT_EQ(kMsgRegionLocked, lastReportId());
  EXPECT_EQ(KoStatusFailed, bosRegionLock(rw, 0, 9, 1));
  EXPECT_EQ(KoStatusOk, bosRegionLock(r2, 0, 10, 10));
  EXPECT_EQ(KoStatusFailed, bosRegionLock(rw, 0, 15, 1)) << "read-only handles' locks bind the others";
  // Once r1 releases 0 to 9, rw takes it and r1 itself is refused there.
  ASSERT_EQ(KoStatusOk, bosRegionLock(r1, 1, 0, 10));
  EXPECT_EQ(KoStatusOk, bosRegionLock(rw, 0, 0, 10));
  EXPECT_EQ(KoStatusFailed, bosRegionLock(r1, 0, 0, 1)) << "and the others' locks bind them";
  for (int32_t h : {r1, r2, rw}) EXPECT_EQ(KoStatusOk, bosFileClose(h));
}

// The writers' lock of a file: a lock file beside it (".lock" appended) while it is held,
// gone once it is released; a second taker waits the time it is given and then fails with
// 1512, or gets the lock as soon as the first lets go.
TEST(BosLockFile, OneWriterAtATimeAndTheLockFileGoesWithTheLastOne) {
  TestDir dir;
  std::string file = dir.write("q.qry", "text");
  std::string lockFile = dir.path("q.qry.lock");
  BosFileLock first, second;
  // A wait of 0 takes the lock only if it is free at once.
  ASSERT_EQ(KoStatusOk, bosLockFile(file.c_str(), 0, &first));
  EXPECT_TRUE(fs::exists(lockFile));
  EXPECT_EQ("text", readFile(file)) << "the file itself is not touched";

  auto start = std::chrono::steady_clock::now();
  koTestClearLastReport();
  // The second taker, given 200 ms, must fail with kMsgRegionLocked and a zero handle. The
  // elapsed-time check allows 10 ms of timer slack.
  EXPECT_EQ(KoStatusFailed, bosLockFile(file.c_str(), 200, &second));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(kMsgRegionLocked, lastReportId());
  EXPECT_EQ(0, second.handle);
  EXPECT_GE(waited, std::chrono::milliseconds(190)) << "waits the time it is given";

  // Releases the first lock about 100 ms in, while the main thread is still waiting up to ten
  // seconds for it.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bosUnlockFile(&first);
  });
  EXPECT_EQ(KoStatusOk, bosLockFile(file.c_str(), 10000, &second)) << "taken once the first lets go";
  releaser.join();
  // Unlocking resets the lock's handle to 0; the second unlock of the same lock relies on that to
  // do nothing.
  EXPECT_EQ(0, first.handle);
  // The lock file is still there because the second holder has it.
  EXPECT_TRUE(fs::exists(lockFile));
  bosUnlockFile(&second);
  bosUnlockFile(&second);  // a lock no longer held is left alone
  EXPECT_FALSE(fs::exists(lockFile));
  EXPECT_EQ("text", readFile(file));
  // Only the original file remains with a "q" prefix, so no stray lock or temporary files are
  // left.
  EXPECT_EQ(std::vector<std::string>{"q.qry"}, dir.namesStartingWith("q"));
}

// Failures: a directory that is not there fails at once (no waiting), a lock file name
// beyond 255 bytes is refused, and every failed open is reported without a leak.
TEST(BosLockFile, FailuresAreReportedAndLeaveNothing) {
  TestDir dir;
  BosFileLock lock;
  koTestClearLastReport();
  // The parent directory does not exist, so the lock file cannot be created. The ten-second wait
  // must not be used, which the five-second bound checks.
  std::string nowhere = dir.path("missing") + kSep + "q.qry";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KoStatusFailed, bosLockFile(nowhere.c_str(), 10000, &lock));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(kMsgCannotCreate, lastReportId());
  // With ".lock" appended the lock file name reaches 258 bytes, over the 255 allowed, so it is
  // refused with kMsgNameTooLong before any wait.
  std::string longName = dir.path(std::string(255 - dir.path("").size() - 2, 'n'));  // 253 bytes
  EXPECT_EQ(KoStatusFailed, bosLockFile(longName.c_str(), 0, &lock));
  EXPECT_EQ(kMsgNameTooLong, lastReportId());

  std::string file = dir.write("q.qry", "text");
  // Runs the open-fault walk both without and with a stale empty lock file already present. In
  // both runs the lock file must be gone afterwards, whether the take failed or succeeded.
  for (bool lockFileThere : {false, true}) {
    if (lockFileThere) dir.write("q.qry.lock", "");
    walkIoFaults(KoTestIoOpen, kMsgCannotCreate, [&] {
      BosFileLock held;
      // bosLockFile returns nonzero on failure; the walk counts each injected open failure, with
      // kMsgCannotCreate expected.
      if (bosLockFile(file.c_str(), 0, &held)) return false;
      bosUnlockFile(&held);
      return true;
    });
    EXPECT_FALSE(fs::exists(dir.path("q.qry.lock")));
  }
}

#if !defined(_WIN32)
// Writers through a link and through the file it leads to share one lock; a link planted
// at the lock file's name is never written through and goes as a lock file does.
TEST(BosLockFile, LinksShareTheLockOfTheFileTheyLeadTo) {
  TestDir dir;
  std::string file = dir.write("q.qry", "text");
  std::string link = dir.path("link.qry");
  fs::create_symlink(file, link);
  BosFileLock viaLink, viaFile;
  // Locking through the link creates the lock file beside the file the link leads to, not beside
  // the link. A writer naming that file directly therefore finds it held.
  ASSERT_EQ(KoStatusOk, bosLockFile(link.c_str(), 0, &viaLink));
  EXPECT_TRUE(fs::exists(dir.path("q.qry.lock")));
  EXPECT_FALSE(fs::exists(dir.path("link.qry.lock")));
  EXPECT_EQ(KoStatusFailed, bosLockFile(file.c_str(), 50, &viaFile));
  bosUnlockFile(&viaLink);
  ASSERT_EQ(KoStatusOk, bosLockFile(file.c_str(), 0, &viaFile));
  bosUnlockFile(&viaFile);

  std::string victim = dir.write("victim", "precious");
  // A symbolic link planted at the lock file's name and leading to another file. Taking and
  // releasing the lock must leave that file's contents as they were and remove the link itself.
  fs::create_symlink(victim, dir.path("q.qry.lock"));
  ASSERT_EQ(KoStatusOk, bosLockFile(file.c_str(), 0, &viaFile));
  bosUnlockFile(&viaFile);
  EXPECT_EQ("precious", readFile(victim));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path("q.qry.lock"))));
}
#endif

TEST(BosFileOpen, ExclusiveOpensExcludeEveryOtherOpen) {
  TestDir t;
  std::string name = t.write("excl.dat", "x");
  // An exclusive read/write open.
  int32_t first = openOrZero(name, kBosOpenReadWrite | kBosOpenExclusive);
  ASSERT_GT(first, 0);
  // While it is open every other mode is refused, with kMsgCannotCreate for a create and
  // kMsgCannotOpen otherwise. The refused create must not truncate the file either.
  for (uint32_t mode : {0u, static_cast<uint32_t>(kBosOpenReadWrite), static_cast<uint32_t>(kBosOpenExclusive),
                        static_cast<uint32_t>(kBosOpenCreate)}) {
    koTestClearLastReport();
    EXPECT_EQ(0, openOrZero(name, mode)) << mode;
    EXPECT_EQ(mode & kBosOpenCreate ? kMsgCannotCreate : kMsgCannotOpen, lastReportId());
  }
  EXPECT_EQ(KoStatusOk, bosFileClose(first));
  EXPECT_EQ("x", readFile(name)) << "the refused create did not truncate";

  // In the reverse order, an exclusive open is refused while a shared handle is open, and two
  // shared opens coexist.
  int32_t shared = openOrZero(name, 0);
  ASSERT_GT(shared, 0);
  EXPECT_EQ(0, openOrZero(name, kBosOpenExclusive)) << "exclusive while another handle is open";
  int32_t second = openOrZero(name, kBosOpenReadWrite);
  EXPECT_GT(second, 0) << "sharing opens share";
  EXPECT_EQ(KoStatusOk, bosFileClose(second));
  EXPECT_EQ(KoStatusOk, bosFileClose(shared));
  // With no handle left open, an exclusive open succeeds again.
  int32_t again = openOrZero(name, kBosOpenExclusive);
  EXPECT_GT(again, 0);
  EXPECT_EQ(KoStatusOk, bosFileClose(again));
}

TEST(BosFileOpen, TemporaryFilesAreUniqueAndPrivate) {
  std::set<std::string> names;
  // Each mode produces a temporary file. The name written back replaces "ignored", is absolute and
  // has a "ko"/"KO" file-name prefix. The file outlives its handle until bosFileDelete, and on
  // Linux only the owner may read or write it.
  for (uint32_t mode : {0x42u, 0x43u, 0x82u}) {
    char name[260] = "ignored";
    int32_t h = 0;
    ASSERT_EQ(KoStatusOk, bosFileOpen(name, mode, &h)) << mode;
    ASSERT_GT(h, 0);
    std::string made = name;
    names.insert(made);
    std::string file = fs::path(made).filename().string();
    EXPECT_TRUE(file.rfind("ko", 0) == 0 || file.rfind("KO", 0) == 0) << made;
    EXPECT_TRUE(fs::path(made).is_absolute()) << made;
    EXPECT_EQ(KoStatusOk, bosFileWrite(h, -1, "abc", 3));
    EXPECT_EQ(KoStatusOk, bosFileClose(h));
    EXPECT_EQ(1, bosexist(name));
#if !defined(_WIN32)
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(made).permissions() & fs::perms::all) << made;
#endif
    EXPECT_EQ(KoStatusOk, bosFileDelete(name));
    EXPECT_EQ(0, bosexist(name));
  }
  // Three opens gave three distinct names.
  EXPECT_EQ(3u, names.size());
  // A temporary file that cannot be made fails the open; nothing is left behind.
  auto temp = [] {
    char name[260] = "";
    int32_t h = 0;
    if (bosFileOpen(name, 0x42, &h) != KoStatusOk) return false;
    EXPECT_EQ(KoStatusOk, bosFileClose(h));
    return bosFileDelete(name) == KoStatusOk;
  };
  // Two open points are walked, and each failure must report kMsgCannotOpen and leave the lambda
  // returning false.
  EXPECT_EQ(2u, walkIoFaults(KoTestIoOpen, kMsgCannotOpen, temp)) << "making the file, then opening it";
}

// kBosOpenNew makes a new file only: a name that exists fails with "Cannot create file" and
// keeps its bytes, and a symbolic link of that name is never followed (Linux).
TEST(BosFileOpen, ANewFileOnlyWhereTheNameIsFree) {
  TestDir t;
  std::string name = t.write("taken.dat", "keep");
  koTestClearLastReport();
  // kBosOpenNew on an existing name fails with the name in the report and leaves "keep" untouched.
  EXPECT_EQ(0, openOrZero(name, kBosOpenCreate | kBosOpenNew));
  EXPECT_EQ(kMsgCannotCreate, lastReportId());
  EXPECT_EQ(name, lastReport().text1);
  EXPECT_EQ("keep", readFile(name));
#if !defined(_WIN32)
  std::string victim = t.write("victim", "precious");
  fs::create_symlink(victim, t.path("link.dat"));
  // A link to an existing file and a dangling link are both refused. Neither the victim's bytes
  // nor the link's target are touched.
  EXPECT_EQ(0, openOrZero(t.path("link.dat"), kBosOpenCreate | kBosOpenNew));
  EXPECT_EQ("precious", readFile(victim));
  fs::create_symlink(t.path("nowhere"), t.path("dangling"));
  EXPECT_EQ(0, openOrZero(t.path("dangling"), kBosOpenCreate | kBosOpenNew));
  EXPECT_FALSE(fs::exists(t.path("nowhere"))) << "a dangling link makes no file where it leads";
#endif
  // With the name free the file is made. On Linux the kBosOpenPrivate combination gives owner read
  // and write only.
  int32_t h = openOrZero(t.path("fresh.dat"), kBosOpenCreate | kBosOpenNew | kBosOpenPrivate);
  ASSERT_GT(h, 0);
  EXPECT_EQ(KoStatusOk, bosFileWrite(h, -1, "new", 3));
  EXPECT_EQ(KoStatusOk, bosFileClose(h));
  EXPECT_EQ("new", readFile(t.path("fresh.dat")));
#if !defined(_WIN32)
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
            fs::status(t.path("fresh.dat")).permissions() & fs::perms::all);
#endif
}

// kBosOpenRegular: what a driver opens when a name comes from its caller. Only a regular
// file opens, never through a link; a FIFO is refused at once instead of waiting for a
// writer; a create truncates only the regular file itself.
TEST(BosFileOpen, RegularOnlyOpensNoLinkDirectoryOrFifo) {
  TestDir t;
  std::string file = t.write("f.csv", "a,b\n"), dir = t.mkdir("d.csv");
  // A plain regular file opens and reads normally with kBosOpenRegular.
  int32_t h = openOrZero(file, kBosOpenRegular);
  ASSERT_GT(h, 0);
  char got[8] = "";
  uint32_t n = 0;
  EXPECT_EQ(KoStatusOk, bosFileRead(h, -1, got, sizeof got, &n));
  EXPECT_EQ("a,b\n", std::string(got, n));
  EXPECT_EQ(KoStatusOk, bosFileClose(h));
  // Names that must be refused: a directory everywhere, and on Linux a link to a file, a dangling
  // link and a FIFO.
  std::vector<std::string> refused = {dir};
#if !defined(_WIN32)
  std::string victim = t.write("victim", "precious");
  fs::create_symlink(victim, t.path("link.csv"));
  fs::create_symlink(t.path("nowhere"), t.path("dangling.csv"));
  ASSERT_EQ(0, mkfifo(t.path("fifo.csv").c_str(), 0600));
  refused.insert(refused.end(), {t.path("link.csv"), t.path("dangling.csv"), t.path("fifo.csv")});
#endif
  // The number of open files is taken before the refusals and compared after, so a descriptor
  // opened and then refused must have been closed.
  int32_t files = koTestOpenFiles();
  for (uint32_t mode : {uint32_t{kBosOpenRegular}, uint32_t{kBosOpenCreate | kBosOpenRegular}})
    for (const std::string& name : refused) {
      koTestClearLastReport();
      EXPECT_EQ(0, openOrZero(name, mode)) << name << " mode " << mode;
      // The refusal message follows the create bit, as with exclusive opens.
      EXPECT_EQ(mode & kBosOpenCreate ? kMsgCannotCreate : kMsgCannotOpen, lastReportId()) << name;
    }
  EXPECT_EQ(files, koTestOpenFiles());
#if !defined(_WIN32)
  EXPECT_EQ("precious", readFile(t.path("victim"))) << "nothing was truncated through the link";
  EXPECT_FALSE(fs::exists(t.path("nowhere"))) << "a dangling link makes no file where it leads";
#endif
  // With the create bit a regular file is truncated to empty, unlike the linked victim above.
  h = openOrZero(file, kBosOpenCreate | kBosOpenRegular);
  ASSERT_GT(h, 0) << "a regular file is created, or truncated";
  EXPECT_EQ(KoStatusOk, bosFileClose(h));
  EXPECT_EQ("", readFile(file));
}

// bosFileStatus tells what a name is without following it.
TEST(BosFileStatus, KindSizeAndTimeOfTheNameItself) {
  TestDir t;
  std::string file = t.write("f.txt", "12345"), dir = t.mkdir("d");
  struct Case {
    std::string name;
    uint16_t kind;
    uint64_t size;
  };
  // Expected kind and size per name. Only the regular file's size is compared, and a missing name
  // must report zero size and time.
  std::vector<Case> cases = {{file, kBosKindFile, 5}, {dir, kBosKindDirectory, 0}, {t.path("none"), kBosKindNone, 0}};
#if !defined(_WIN32)
  fs::create_symlink(file, t.path("link"));
  fs::create_symlink(dir, t.path("dirlink"));
  ASSERT_EQ(0, mkfifo(t.path("fifo").c_str(), 0600));
  // Links are reported as kBosKindLink even when they lead to a directory, because the name itself
  // is examined. A FIFO and /dev/null are kBosKindOther.
  cases.insert(cases.end(), {{t.path("link"), kBosKindLink, 0}, {t.path("dirlink"), kBosKindLink, 0},
                             {t.path("fifo"), kBosKindOther, 0}, {"/dev/null", kBosKindOther, 0}});
#endif
  for (const Case& c : cases) {
    // Fields preset to 9 so that a missing name visibly has its size and time reset to 0.
    BosFileStatus st{9, 9, 9};
    ASSERT_EQ(KoStatusOk, bosFileStatus(c.name.c_str(), &st)) << c.name;
    EXPECT_EQ(c.kind, st.kind) << c.name;
    if (c.kind == kBosKindFile) {
      EXPECT_EQ(c.size, st.size);
    }
    if (c.kind == kBosKindNone) {
      EXPECT_EQ(0u, st.size + st.writeTime);
    }
  }
  // The write time moves with a write (100-ns units since 1601: 2020 is past 1.3e17).
  BosFileStatus before, after;
  ASSERT_EQ(KoStatusOk, bosFileStatus(file.c_str(), &before));
  EXPECT_GT(before.writeTime, 132000000000000000ull);
  // Moving the modification time 10 s forward should move writeTime by 1e8 units of 100 ns; the
  // tolerance of 1e7 is one second.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(10));
  ASSERT_EQ(KoStatusOk, bosFileStatus(file.c_str(), &after));
  // (The C runtime of the Windows build sets whole seconds: within one of ten.)
  EXPECT_NEAR(static_cast<double>(after.writeTime - before.writeTime), 1e8, 1e7);
  koTestClearLastReport();
  BosFileStatus st;
  // A 300-byte name fails with kMsgNameTooLong, yet the kind is still set to kBosKindNone.
  EXPECT_EQ(KoStatusFailed, bosFileStatus(std::string(300, 'f').c_str(), &st));
  EXPECT_EQ(kMsgNameTooLong, lastReportId());
  EXPECT_EQ(kBosKindNone, st.kind);
}

// kBosOpenDeleteOnClose: the file goes with its handle. Linux removes its name at once (a
// temporary file never has one), so not even a killed process leaves it; Windows deletes it
// when the handle closes.
TEST(BosFileOpen, AFileThatGoesWithItsHandle) {
  TestDir t;
  std::string named = t.write("gone.dat", "old");
  // A named file opened to delete on close.
  int32_t g = openOrZero(named, kBosOpenReadWrite | kBosOpenDeleteOnClose);
  ASSERT_GT(g, 0);
#if defined(_WIN32)
  EXPECT_EQ(1, bosexist(named.c_str())) << "there until the handle closes";
#else
  EXPECT_EQ(0, bosexist(named.c_str())) << "the name goes at once";
#endif
  EXPECT_EQ(KoStatusOk, bosFileClose(g));
  EXPECT_EQ(0, bosexist(named.c_str()));

  char name[260] = "";
  int32_t h = 0;
  // A temporary delete-on-close file can still be written and read through its handle, although on
  // Linux its name is already gone.
  ASSERT_EQ(KoStatusOk, bosFileOpen(name, kBosOpenTemporary | kBosOpenReadWrite | kBosOpenDeleteOnClose, &h));
  EXPECT_EQ(KoStatusOk, bosFileWrite(h, 0, "abc", 3));
  char got[4] = {};
  uint32_t n = 0;
  EXPECT_EQ(KoStatusOk, bosFileRead(h, 0, got, 3, &n));
  EXPECT_STREQ("abc", got);
#if defined(_WIN32)
  EXPECT_EQ(1, bosexist(name)) << "there until the handle closes";
#else
  EXPECT_EQ(0, bosexist(name)) << "the name goes at once";
#endif
  EXPECT_EQ(KoStatusOk, bosFileClose(h));
  EXPECT_EQ(0, bosexist(name));
  // On failure the name may or may not have been generated. If it was, nothing of that name may
  // exist, and after a successful close nothing may remain either.
  auto temp = [] {
    char made[260] = "";
    int32_t handle = 0;
    if (bosFileOpen(made, kBosOpenTemporary | kBosOpenReadWrite | kBosOpenDeleteOnClose, &handle)) {
      EXPECT_EQ(0, made[0] ? bosexist(made) : 0) << "nothing left behind";
      return false;
    }
    EXPECT_EQ(KoStatusOk, bosFileClose(handle));
    return bosexist(made) == 0;
  };
  // Only one open point exists for this mode, in contrast to the two of a plain temporary file.
  EXPECT_EQ(1u, walkIoFaults(KoTestIoOpen, kMsgCannotOpen, temp)) << "made open in one step";
}

// Fixture for the PATH search tests. Members are destroyed in reverse order, so Restore puts back
// the directory and PATH before TestDir is torn down.
class BosPathSearch : public ::testing::Test {
 protected:
  TestDir t;
  Restore restore{"PATH"};  // leaves the test directory before it goes
};

TEST_F(BosPathSearch, OpensTheFileFromTheFirstDirectoryOfPathThatHasIt) {
  std::string a = t.mkdir("A"), b = t.mkdir("B");
  // Only B holds found.txt; A and the work directory do not.
  t.write(std::string("B") + kSep + "found.txt", "from B");
  t.mkdir("work");
  ASSERT_EQ(KoStatusOk, bosstcwd(t.path("work").c_str()));
  // PATH lists A, then B with a trailing separator, so the search must cope with an entry that
  // already ends in a separator.
  ASSERT_TRUE(koTestSetEnv("PATH", (a + kListSep + b + kSep).c_str()));
  auto open = [] {
    char name[260] = "found.txt";
    int32_t h = 0;
    if (bosFileOpen(name, kBosOpenSearchPath, &h) != KoStatusOk) return false;
    char buf[16];
    uint32_t got = 0;
    bool ok = bosFileRead(h, 0, buf, sizeof buf, &got) == KoStatusOk && std::string(buf, got) == "from B";
    EXPECT_EQ(KoStatusOk, bosFileClose(h));
    return ok;
  };
  EXPECT_TRUE(open());
  EXPECT_EQ(1u, walkMemoryFaults(open)) << "the copy of PATH";
  // Opens here and in A fail anyway; only the one in B decides.
  for (uint32_t nth = 1; nth <= 4; ++nth) {
    int32_t files = koTestOpenFiles();
    koTestClearLastReport();
    koTestFailIo(KoTestIoOpen, nth);
    EXPECT_EQ(nth != 3, open()) << nth;
    EXPECT_EQ(nth <= 3, koTestIoFaultFired());
    koTestFailIo(0, 0);
    EXPECT_EQ(nth == 3 ? uint16_t{kMsgCannotOpen} : uint16_t{0}, lastReportId());
    EXPECT_EQ(files, koTestOpenFiles());
  }

  // Without the bit, or with PATH unset, it stays not found.
  char name[260] = "found.txt";
  int32_t h = 0;
  // Without kBosOpenSearchPath only the current directory is tried, where there is no found.txt.
  EXPECT_EQ(KoStatusFailed, bosFileOpen(name, 0, &h));
  ASSERT_TRUE(koTestSetEnv("PATH", nullptr));
  EXPECT_EQ(KoStatusFailed, bosFileOpen(name, kBosOpenSearchPath, &h));
  EXPECT_EQ(kMsgCannotOpen, lastReportId());
}

TEST_F(BosPathSearch, EmptyEntriesDoNotTryTheRoot) {
  // The root holds this file on Linux and, through drive Z:, under Wine.
  std::string rooted = std::string("etc") + kSep + "passwd";
  // The relative name etc/passwd resolves under the root, so a search that treated an empty PATH
  // entry as the root would find it.
  ASSERT_TRUE(fs::exists(std::string(1, kSep) + rooted) || fs::exists("Z:\\etc\\passwd"));
  ASSERT_EQ(KoStatusOk, bosstcwd(t.dir().c_str()));
  // Lists with only empty entries, with empty entries before the test directory, and with one
  // after it. Each must still fail, and closing the 0 handle left by the failed open succeeds.
  for (const std::string& list : {std::string(kListSep), std::string(kListSep) + kListSep + t.dir(), t.dir() + kListSep}) {
    ASSERT_TRUE(koTestSetEnv("PATH", list.c_str()));
    char name[260];
    std::strcpy(name, rooted.c_str());
    int32_t h = 0;
    EXPECT_EQ(KoStatusFailed, bosFileOpen(name, kBosOpenSearchPath, &h)) << "PATH=" << list;
    EXPECT_EQ(KoStatusOk, bosFileClose(h));
  }
}

TEST(BosFileDelete, DeletesFilesAndCountsMissingOnesAsDeleted) {
  TestDir t;
  std::string file = t.write("gone.txt", "x");
  // Deleting a name that is already gone succeeds, while deleting a directory fails with
  // kMsgCannotDelete and the name.
  EXPECT_EQ(KoStatusOk, bosFileDelete(file.c_str()));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(KoStatusOk, bosFileDelete(file.c_str()));
  std::string dir = t.mkdir("adir");
  koTestClearLastReport();
  EXPECT_EQ(KoStatusFailed, bosFileDelete(dir.c_str()));
  KoTestReport r = lastReport();
  EXPECT_EQ(kMsgCannotDelete, r.id);
  EXPECT_EQ(dir, r.text1);
}

TEST(Bosrname, RenamesButNeverOverAnExistingFile) {
  TestDir t;
  std::string from = t.write("from.txt", "1"), to = t.path("to.txt"), other = t.write("other.txt", "2");
  // Renaming to a free name succeeds.
  EXPECT_EQ(KoStatusOk, bosrname(from.c_str(), to.c_str()));
  EXPECT_EQ("1", readFile(to));
  koTestClearLastReport();
  // Renaming onto an existing file fails with both names in the report and leaves the target's
  // bytes as they were. A missing source fails too.
  EXPECT_EQ(KoStatusFailed, bosrname(to.c_str(), other.c_str()));
  KoTestReport r = lastReport();
  EXPECT_EQ(kMsgCannotRename, r.id);
  EXPECT_EQ(to, r.text1);
  EXPECT_EQ(other, r.text2);
  EXPECT_EQ("2", readFile(other));
  EXPECT_EQ(KoStatusFailed, bosrname(from.c_str(), t.path("x").c_str())) << "source gone";
}

TEST(BosFileReplace, PutsAFileInAnothersPlaceOrWhereNoneIs) {
  TestDir t;
  std::string from = t.write("new.txt", "new"), to = t.write("old.txt", "old");
  // Replace overwrites an existing target and removes the source, and also works when no target
  // exists.
  EXPECT_EQ(KoStatusOk, bosFileReplace(from.c_str(), to.c_str()));
  EXPECT_EQ("new", readFile(to));
  EXPECT_FALSE(fs::exists(from));
  std::string again = t.write("again.txt", "again"), fresh = t.path("fresh.txt");
  EXPECT_EQ(KoStatusOk, bosFileReplace(again.c_str(), fresh.c_str()));
  EXPECT_EQ("again", readFile(fresh));
  koTestClearLastReport();
  // The source is gone now, so the replace fails with kMsgCannotRename naming it, and the previous
  // target is kept.
  EXPECT_EQ(KoStatusFailed, bosFileReplace(from.c_str(), to.c_str())) << "source gone";
  KoTestReport r = lastReport();
  EXPECT_EQ(kMsgCannotRename, r.id);
  EXPECT_EQ(from, r.text1);
  EXPECT_EQ("new", readFile(to)) << "a failed replace leaves the file";
  std::string dir = t.mkdir("adir"), file = t.write("f.txt", "f");
  // A directory target is refused and the source is kept.
  EXPECT_EQ(KoStatusFailed, bosFileReplace(file.c_str(), dir.c_str())) << "a directory is not replaced";
  EXPECT_EQ("f", readFile(file));
}

TEST(Bosfattr, TellsFilesReadOnlyFilesDirectoriesAndNothing) {
  TestDir t;
  std::string file = t.write("f.txt", "x"), ro = t.write("ro.txt", "x"), dir = t.mkdir("d");
  // Removing every write bit makes ro.txt read-only for the attribute check.
  fs::permissions(ro, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
  struct Case {
    std::string name;
    uint16_t attr, exist;
  } cases[] = {{file, 1, 1}, {ro, 5, 1}, {dir, 2, 0}, {t.path("none"), 0, 0}, {"..", 2, 0}, {std::string(300, 'f'), 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.attr, bosfattr(c.name.c_str())) << c.name;
    EXPECT_EQ(c.exist, bosexist(c.name.c_str())) << c.name;
    EXPECT_EQ(1, bosftest(c.name.c_str()));
  }
  Restore restore;
  // ".." must still be reported as a directory in the root, where it names the root itself.
  ASSERT_EQ(KoStatusOk, bosstcwd(std::string(1, kSep).c_str()));
  EXPECT_EQ(2, bosfattr("..")) << "even in a root";
}

TEST(BosFileDateSize, FirstMatchSizeAndUniversalDate) {
  TestDir t;
  std::string name = t.write("dated.txt", std::string(1234, 'z'));
  t.write("other.dat", "");
  // Ten thousand days back from now, so the date walks over years and leap days.
  const int64_t back = 10000LL * 86400;
  // The modification time is moved back by the same amount as the expected time below.
  fs::last_write_time(name, fs::last_write_time(name) - std::chrono::seconds(back));
  // The clock is sampled before and after the call, and both formatted dates are accepted in case
  // the day changes between the two samples.
  std::time_t before = std::time(nullptr) - back;
  char date[11] = {};
  uint32_t size = 0;
  // The pattern matches only dated.txt. The call returns its size and its date as MM/DD/YYYY in
  // UTC, ten characters plus the NUL in the 11-byte buffer.
  ASSERT_EQ(KoStatusOk, bosFileDateSize(t.path("*.txt").c_str(), date, &size));
  std::time_t after = std::time(nullptr) - back;
  EXPECT_EQ(1234u, size);
  std::set<std::string> expected;
  for (std::time_t when : {before, after}) {
    char text[16];
    std::strftime(text, sizeof text, "%m/%d/%Y", std::gmtime(&when));
    expected.insert(text);
  }
  EXPECT_EQ(1u, expected.count(date)) << date;
  koTestClearLastReport();
  // A pattern with no match fails the call but posts no message.
  EXPECT_EQ(KoStatusFailed, bosFileDateSize(t.path("*.none").c_str(), date, &size));
  EXPECT_EQ(0, lastReportId()) << "no match is no error";
}

// Collects every name bosFindFiles returns for a pattern. The buffer holds the pattern on the
// first call and each found name afterwards. A null cursor ends the listing, and the 100-name cap
// stops a cursor that never clears from looping forever.
std::vector<std::string> findAll(const std::string& pattern) {
  std::vector<std::string> names;
  unsigned char* cursor = nullptr;
  char buffer[256];
  std::strcpy(buffer, pattern.c_str());
  do {
    EXPECT_EQ(KoStatusOk, bosFindFiles(&cursor, buffer));
    if (cursor) names.push_back(buffer);
  } while (cursor && names.size() < 100);
  // After the last call the buffer still holds the final name, or the pattern itself when nothing
  // matched.
  EXPECT_EQ(names.empty() ? pattern : names.back(), std::string(buffer)) << "the last call leaves the buffer";
  return names;
}

TEST(BosFindFiles, ListsMatchesToTheEndOrUntilStopped) {
  TestDir t;
  for (const char* n : {"a.txt", "b.txt", "c.txt", "d.dat"}) t.write(n, n);
  t.mkdir("sub.txt");
  std::vector<std::string> all = findAll(t.path("*.txt"));
  // Matches come back as bare names and include the directory sub.txt; order is not checked.
  EXPECT_EQ((std::set<std::string>{"a.txt", "b.txt", "c.txt", "sub.txt"}), std::set<std::string>(all.begin(), all.end()));
  EXPECT_TRUE(findAll(t.path("*.none")).empty());
  EXPECT_EQ(std::vector<std::string>{"d.dat"}, findAll(t.path("d.dat")));

  // Stopping a listing early with bosEndEnumeration must free what the first call allocated and
  // null the cursor. A second end on the null cursor is harmless.
  int32_t before = koTestLiveAllocations();
  unsigned char* cursor = nullptr;
  char buffer[256];
  std::strcpy(buffer, t.path("*.txt").c_str());
  ASSERT_EQ(KoStatusOk, bosFindFiles(&cursor, buffer));
  ASSERT_NE(nullptr, cursor);
  bosEndEnumeration(&cursor);
  EXPECT_EQ(nullptr, cursor);
  bosEndEnumeration(&cursor);
  EXPECT_EQ(before, koTestLiveAllocations());

  // Under each injected allocation failure a failed first call must leave the pattern in the
  // buffer; the cursor is ended either way.
  walkMemoryFaults([&] {
    unsigned char* c = nullptr;
    char b[256];
    std::strcpy(b, t.path("*.txt").c_str());
    bool ok = bosFindFiles(&c, b) == KoStatusOk && c != nullptr;
    if (!ok) {
      EXPECT_EQ(t.path("*.txt"), std::string(b));
    }
    bosEndEnumeration(&c);
    return ok;
  });
}

// Collects the subdirectory names of the current directory, stopping at a null cursor or 1000
// names. The last call leaves an empty name.
std::vector<std::string> directoryNames() {
  std::vector<std::string> names;
  void* cursor = nullptr;
  char name[256];
  do {
    EXPECT_EQ(KoStatusOk, bosGetDirectoryNames(&cursor, name));
    if (cursor) names.push_back(name);
  } while (cursor && names.size() < 1000);
  EXPECT_STREQ("", name);
  return names;
}

TEST(BosGetDirectoryNames, SubdirectoriesWithParentButWithoutDot) {
  TestDir t;
  t.mkdir("Sub1");
  t.mkdir("sub2");
  t.write("file", "");
  Restore restore;
  ASSERT_EQ(KoStatusOk, bosstcwd(t.dir().c_str()));
  std::vector<std::string> names = directoryNames();
#if defined(_WIN32)
  // The Windows build reports Sub1 in lower case; Linux keeps the case as created.
  std::set<std::string> expected{"..", "sub1", "sub2"};
#else
  std::set<std::string> expected{"..", "Sub1", "sub2"};
#endif
  EXPECT_EQ(expected, std::set<std::string>(names.begin(), names.end()));
  // Exactly three names: ".." and the two subdirectories. "." and the plain file are not listed.
  EXPECT_EQ(3u, names.size());

  void* cursor = nullptr;
  char name[256];
  int32_t before = koTestLiveAllocations();
  ASSERT_EQ(KoStatusOk, bosGetDirectoryNames(&cursor, name));
  bosEndEnumeration(&cursor);
  EXPECT_EQ(before, koTestLiveAllocations());
  // A first call that fails for lack of memory leaves an empty name rather than the "x" it started
  // with.
  walkMemoryFaults([&] {
    void* c = nullptr;
    char n[256] = "x";
    bool ok = bosGetDirectoryNames(&c, n) == KoStatusOk;
    if (!ok) {
      EXPECT_STREQ("", n);
    }
    bosEndEnumeration(&c);
    return ok;
  });

#if defined(_WIN32)
  ASSERT_EQ(KoStatusOk, bosstcwd("C:\\"));
#else
  ASSERT_EQ(KoStatusOk, bosstcwd("/"));
#endif
  names = directoryNames();
  // In a root there is no ".." entry, but other directories are listed.
  EXPECT_EQ(0u, std::set<std::string>(names.begin(), names.end()).count("..")) << "a root lists no parent";
  EXPECT_FALSE(names.empty());
}

TEST(BosGetFileSystems, OneLowerCaseDriveLetterPerCall) {
  std::string letters;
  void* cursor = nullptr;
  char name[256];
  do {
    // Each call returns one letter, and a null cursor ends the listing with an empty name. The
    // 30-letter cap guards against a listing that never ends.
    ASSERT_EQ(KoStatusOk, bosGetFileSystems(&cursor, name));
    if (cursor) {
      ASSERT_EQ(1u, std::strlen(name));
      letters += name;
    }
  } while (cursor && letters.size() < 30);
  EXPECT_STREQ("", name);
#if defined(_WIN32)
  EXPECT_NE(std::string::npos, letters.find('c')) << letters;
  EXPECT_NE(std::string::npos, letters.find('z')) << letters;
  EXPECT_TRUE(std::is_sorted(letters.begin(), letters.end()));
  for (char c : letters) EXPECT_TRUE(c >= 'a' && c <= 'z');
#else
  // On Linux the first call already ends the listing with nothing.
  EXPECT_EQ("", letters) << "Linux has no drives";
#endif
  walkMemoryFaults([] {
    void* c = nullptr;
    // A four-byte buffer is enough for one letter and its NUL.
    char n[4] = "x";
    bool ok = bosGetFileSystems(&c, n) == KoStatusOk;
    if (!ok) {
      EXPECT_STREQ("", n);
    }
    bosEndEnumeration(&c);
    return ok;
  });
}

TEST(BosCurrentDirectory, SetAndGetWithAndWithoutSeparator) {
  TestDir t;
  Restore restore;
  ASSERT_EQ(KoStatusOk, bosstcwd(t.dir().c_str()));
  char cwd[256], withSep[256];
  EXPECT_EQ(KoStatusOk, bosgtcwd(cwd, 0));
  // A second argument of 1 makes bosgtcwd append a separator to the same directory.
  EXPECT_EQ(KoStatusOk, bosgtcwd(withSep, 1));
  EXPECT_TRUE(fs::equivalent(t.dir(), cwd)) << cwd;
  EXPECT_EQ(std::string(cwd) + kSep, withSep);
  koTestClearLastReport();
  // A missing directory fails with kMsgCannotSetCwd and its name, and the current directory stays
  // where it was.
  EXPECT_EQ(KoStatusFailed, bosstcwd(t.path("missing").c_str()));
  KoTestReport r = lastReport();
  EXPECT_EQ(kMsgCannotSetCwd, r.id);
  EXPECT_EQ(t.path("missing"), r.text1);
  EXPECT_EQ(KoStatusOk, bosgtcwd(cwd, 0));
  EXPECT_TRUE(fs::equivalent(t.dir(), cwd)) << "unchanged after the failure";
}

TEST(BosGetEnv, ValuesUpTo699BytesInTheThreadsOwnBuffer) {
  Restore restore{"KO_BOS_TEST"};
  struct Case {
    const char* value;  // null: unset
    size_t length;      // else a value of this many 'v'
    bool found;
  } cases[] = {{"abc", 0, true}, {nullptr, 0, false}, {"", 0, false}, {nullptr, 699, true}, {nullptr, 700, false}};
  for (const Case& c : cases) {
    std::string value = c.value ? c.value : std::string(c.length, 'v');
    // A null value with zero length unsets the variable; the other cases set the literal or the
    // generated value.
    koTestSetEnv("KO_BOS_TEST", (c.value || c.length) ? value.c_str() : nullptr);
    const char* got = bosGetEnv("KO_BOS_TEST");
    if (c.found) {
      ASSERT_NE(nullptr, got) << value.size();
      EXPECT_EQ(value, got);
    } else {
      EXPECT_EQ(nullptr, got) << value.size();
    }
  }
}

TEST(BosGetEnv, AnotherThreadsCallLeavesThisThreadsResultAlone) {
  Restore a{"KO_BOS_A"}, b{"KO_BOS_B"};
  koTestSetEnv("KO_BOS_A", "first thread");
  koTestSetEnv("KO_BOS_B", "second thread");
  const char* mine = bosGetEnv("KO_BOS_A");
  ASSERT_NE(nullptr, mine);
  const char* theirs = nullptr;
  std::string seen;
  // The other thread reads a different variable. Its result must be at a different address, and
  // this thread's earlier result must still read "first thread".
  std::thread other([&] {
    theirs = bosGetEnv("KO_BOS_B");
    seen = theirs ? theirs : "";
  });
  other.join();
  EXPECT_EQ("second thread", seen);
  EXPECT_NE(mine, theirs);
  EXPECT_STREQ("first thread", mine);
}

TEST(BosLoadLibrary, LoadsByNameAndFailsQuietly) {
#if defined(_WIN32)
  const char* system = "kernel32.dll";
#else
  const char* system = "libc.so.6";
#endif
  koTestClearLastReport();
  // A system library loads by its platform name, while unknown or overlong names return null
  // without posting any message.
  EXPECT_NE(nullptr, bosLoadLibrary(system, 0));
  EXPECT_EQ(nullptr, bosLoadLibrary("no-such-library-anywhere", 0));
  EXPECT_EQ(nullptr, bosLoadLibrary("NOSUCHLIB", 1)) << "beside this library";
  EXPECT_EQ(nullptr, bosLoadLibrary(std::string(300, 'L').c_str(), 1));
  EXPECT_EQ(0, lastReportId());

  char name[256] = "KOODBC";
  // bosdllname appends "10" to a name.
  bosdllname(name);
  EXPECT_STREQ("KOODBC10", name);
  // 254 bytes plus "10" would need 257 bytes with the NUL, over the 256-byte buffer, so the name
  // is left as it was.
  std::string full(254, 'n');
  std::strcpy(name, full.c_str());
  bosdllname(name);
  EXPECT_EQ(full, name) << "no room for the suffix";
}

TEST(BosClock, ProcessIdDateAndBusyWait) {
  uint32_t id = 0, again = 0;
  // The id is nonzero and the same on each call within the process.
  bostskid(&id);
  bostskid(&again);
  EXPECT_NE(0u, id);
  EXPECT_EQ(id, again);

  os_time now;
  // The year is compared with the local calendar; the other fields are only range-checked.
  bosdate(&now);
  std::time_t t = std::time(nullptr);
  const std::tm* local = std::localtime(&t);
  EXPECT_EQ(local->tm_year + 1900, now.year);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_LE(now.hour, 23);
  EXPECT_LE(now.minute, 59);
  EXPECT_LE(now.second, 59);
  EXPECT_LE(now.millisecond, 999);

  // The wait counts ticks of the system's millisecond counter, which Windows advances in
  // steps of up to 16 ms.
  auto start = std::chrono::steady_clock::now();
  bossleep(40);
  auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound allows 17 ms less than the 40 asked for, covering one coarse tick of the
  // counter.
  EXPECT_GE(waited, std::chrono::milliseconds(40 - 17));
  EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST(Bosabort, EscapeStopsTheDrainOtherKeysPass) {
#if defined(_WIN32)
  EXPECT_EQ(0, bosabort()) << "empty queue";
  ASSERT_TRUE(koTestQueueKey(0x41));  // A
  ASSERT_TRUE(koTestQueueKey(0x26));  // Up
  ASSERT_TRUE(koTestQueueKey(0x1B));  // Escape
  ASSERT_TRUE(koTestQueueKey(0x42));  // B
  // The drain stops at Escape and returns 1, leaving B queued; the following call drains B and
  // returns 0.
  EXPECT_EQ(1, bosabort());
  EXPECT_EQ(0, bosabort()) << "B was left for the next check, and taken";
  EXPECT_EQ(0, bosabort());
#else
  EXPECT_FALSE(koTestQueueKey(0x1B)) << "no message queue in a Linux process";
  EXPECT_EQ(0, bosabort());
#endif
}

// Measure callback for koFitPath: a candidate fits when its length is at most the width passed
// through the context pointer.
int fitsByLength(void* width, const char* text) {
  return std::strlen(text) <= *static_cast<size_t*>(width) ? 1 : 0;
}

// The sample path is 26 characters long. Option 0 replaces directories before the name with "..",
// from the innermost outward. Option 1 keeps the last directory and shortens before it. Option 7
// behaves as 0 for this path.
TEST(FitPathInControl, ShortensBeforeTheNameOrTheLastDirectory) {
  struct Case {
    const char* path;
    int option;
    size_t width;
    const char* expected;  // null: nothing fits
  } cases[] = {
      {"C:\\DIR\\SUB\\DEEPER\\NAME.TXT", 0, 100, "C:\\DIR\\SUB\\DEEPER\\NAME.TXT"},
      {"C:\\DIR\\SUB\\DEEPER\\NAME.TXT", 0, 24, "C:\\DIR\\SUB\\..\\NAME.TXT"},
      {"C:\\DIR\\SUB\\DEEPER\\NAME.TXT", 0, 20, "C:\\DIR\\..\\NAME.TXT"},
      {"C:\\DIR\\SUB\\DEEPER\\NAME.TXT", 0, 16, "C:\\..\\NAME.TXT"},
      {"C:\\DIR\\SUB\\DEEPER\\NAME.TXT", 0, 13, nullptr},
      {"C:\\DIR\\SUB\\DEEPER\\NAME.TXT", 1, 25, "C:\\DIR\\..\\DEEPER\\NAME.TXT"},
      {"C:\\DIR\\SUB\\DEEPER\\NAME.TXT", 1, 23, "C:\\..\\DEEPER\\NAME.TXT"},
      {"C:\\DIR\\SUB\\DEEPER\\NAME.TXT", 7, 24, "C:\\DIR\\SUB\\..\\NAME.TXT"},
      {"NAMEONLY.TXT", 0, 5, nullptr},
      {"\\NAME.TXT", 0, 5, nullptr},
      {"A\\NAME.TXT", 0, 5, nullptr},
      {"C:\\NAME.TXT", 1, 5, nullptr},
  };
  for (const Case& c : cases) {
    char chosen[600] = "untouched";
    size_t width = c.width;
    int fitted = koFitPath(c.path, '\\', c.option, fitsByLength, &width, chosen, sizeof chosen);
    if (c.expected) {
      EXPECT_EQ(1, fitted) << c.path << " " << c.width;
      EXPECT_STREQ(c.expected, chosen) << c.path << " " << c.width;
    } else {
      EXPECT_EQ(0, fitted) << c.path << " " << c.width;
      EXPECT_STREQ("untouched", chosen);
    }
  }
  // Under each allocation failure the call may fail; the walk checks it reports the fault rather
  // than giving a wrong result.
  walkMemoryFaults([] {
    char chosen[64];
    size_t width = 16;
    return koFitPath("C:\\DIR\\SUB\\DEEPER\\NAME.TXT", '\\', 0, fitsByLength, &width, chosen, sizeof chosen) == 1;
  });
#if !defined(_WIN32)
  // With a null control nothing fits, on both platforms.
  EXPECT_EQ(0, fitPathInControl(nullptr, "/a/b", KoFitPathFileName)) << "no window system: nothing fits";
#else
  EXPECT_EQ(0, fitPathInControl(nullptr, "C:\\A\\B", KoFitPathFileName)) << "no window";
#endif
}

}  // namespace
