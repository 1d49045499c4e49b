// KoTrace without a window: the trace file byte for byte (time stamps, hexadecimal mode),
// its life from initialize to resetTrace, failures of memory and of the file, many threads
// writing lines, the trace's lock, and the window request that Linux refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ko/bos.h"
#include "ko/koerror.h"
#include "ko/kotrace.h"
#include "ko/testhooks.h"
#include "support/errorlist.h"
#include "support/faultwalk.h"
#include "support/iofaultwalk.h"
#include "support/testdir.h"
#include "sync/semtest.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

const unsigned char* bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    out.push_back(text.substr(start, end - start));
  return out;
}

uint32_t hundredths(const os_time& t) { return ((t.hour * 60u + t.minute) * 60u + t.second) * 100u + t.millisecond / 10u; }

// True when stamp is "HH:MM:SS.hh" of a time from before to after (around midnight, any).
bool stampBetween(const std::string& stamp, const os_time& before, const os_time& after) {
  if (stamp.size() != 11 || stamp[2] != ':' || stamp[5] != ':' || stamp[8] != '.') return false;
  for (int i : {0, 1, 3, 4, 6, 7, 9, 10})
    if (stamp[i] < '0' || stamp[i] > '9') return false;
  auto field = [&](int at) { return static_cast<uint32_t>((stamp[at] - '0') * 10 + (stamp[at + 1] - '0')); };
  if (field(0) > 23 || field(3) > 59 || field(6) > 59) return false;
  uint32_t t = ((field(0) * 60 + field(3)) * 60 + field(6)) * 100 + field(9);
  uint32_t from = hundredths(before), to = hundredths(after);
  return from <= to ? from <= t && t <= to : true;
}

// The task's lock list (made by the first lock and kept) exists before allocations are
// counted: a trace's first writeLine would otherwise count it as a leak.
void makeTaskLockList() {
  KoSemaphore* warm = nullptr;
  ASSERT_EQ(KoStatusOk, koSemaphoreEnter(&warm));
  koSemaphoreExit(&warm);
  koSemaphoreDestroy(&warm);
}

class TraceFile : public ::testing::Test {
 protected:
  TestDir dir_;
  std::string name_ = dir_.path("trace.log");
};

TEST_F(TraceFile, ConstructionAndInitializeSetTheFlags) {
  KoTrace trace;
  EXPECT_EQ(uint32_t{KoTrace::FlagLineStart | KoTrace::FlagFlushFile}, trace.flags);
  EXPECT_EQ(nullptr, trace.getWindow());
  EXPECT_EQ(0, trace.getTraceFile());
  trace.flags |= KoTrace::FlagTimeStamps | KoTrace::FlagHex;
  ASSERT_EQ(KoStatusOk, trace.initialize(nullptr, 0, name_.c_str()));
  EXPECT_EQ(uint32_t{KoTrace::FlagLineStart | KoTrace::FlagFlushFile | KoTrace::FlagInitialised}, trace.flags);
  EXPECT_NE(0, trace.getTraceFile());
  EXPECT_GE(trace.getLine().getCapacity(), 1025u);
  trace.resetTrace();
  EXPECT_EQ(0, trace.getTraceFile());
  EXPECT_EQ(0u, trace.flags & KoTrace::FlagInitialised);
  ASSERT_EQ(KoStatusOk, trace.initialize(nullptr, 0, nullptr)) << "no file, no window: lines go nowhere";
  EXPECT_EQ(KoStatusOk, trace.writeLine("lost"));
  EXPECT_EQ(0u, trace.getLine().getLength());
}

// What each way of writing puts into the file, byte for byte.
TEST_F(TraceFile, ContentsByteForByte) {
  const unsigned char some[] = {1, 2, 255};
  unsigned char counting[25];
  for (int i = 0; i < 25; ++i) counting[i] = static_cast<unsigned char>(i);
  struct Case {
    const char* what;
    uint32_t flags;
    std::function<void(KoTrace&)> write;
    const char* expected;
  } cases[] = {
      {"lines", 0,
       [](KoTrace& t) {
         EXPECT_EQ(KoStatusOk, t.writeLine("first"));
         EXPECT_EQ(KoStatusOk, t.writeLine(""));
         EXPECT_EQ(KoStatusOk, t.writeLine(nullptr));
         EXPECT_EQ(KoStatusOk, t.writeLine("last"));
       },
       "first\r\n\r\n\r\nlast\r\n"},
      {"the three forms of writeString make one line", 0,
       [](KoTrace& t) {
         EXPECT_EQ(KoStatusOk, t.writeString("ab"));
         EXPECT_EQ(KoStatusOk, t.writeString(bytes("cdX"), 2));
         EXPECT_EQ(KoStatusOk, t.writeString(KoSubString(bytes("ef"), 2)));
         EXPECT_EQ(KoStatusOk, t.writeEol());
       },
       "abcdef\r\n"},
      {"bytes 1, 2 and 255 in hexadecimal mode", KoTrace::FlagHex,
       [&](KoTrace& t) {
         EXPECT_EQ(KoStatusOk, t.writeString(some, 3));
         EXPECT_EQ(KoStatusOk, t.writeEol());
       },
       "\r\n01 02 FF \r\n"},
      {"a line end before the 1st, 11th and 21st byte", KoTrace::FlagHex,
       [&](KoTrace& t) {
         EXPECT_EQ(KoStatusOk, t.writeString(counting, 25));
         EXPECT_EQ(KoStatusOk, t.writeEol());
       },
       "\r\n00 01 02 03 04 05 06 07 08 09 \r\n0A 0B 0C 0D 0E 0F 10 11 12 13 \r\n14 15 16 17 18 \r\n"},
      {"hexadecimal mode stays on across lines; the line ends are plain", KoTrace::FlagHex,
       [](KoTrace& t) {
         EXPECT_EQ(KoStatusOk, t.writeLine("A"));
         EXPECT_EQ(KoStatusOk, t.writeLine(""));
         EXPECT_EQ(KoStatusOk, t.writeLine("BC"));
       },
       "\r\n41 \r\n\r\n\r\n42 43 \r\n"},
      {"writeHexString outside hexadecimal mode", 0,
       [](KoTrace& t) {
         EXPECT_EQ(KoStatusOk, t.writeString("id="));
         EXPECT_EQ(KoStatusOk, t.writeHexString(bytes("\xAB\xCD"), 2));
         EXPECT_EQ(KoStatusOk, t.writeHexString(bytes(""), 0));
         EXPECT_EQ(KoStatusOk, t.writeEol());
       },
       "id=\r\nAB CD \r\n"},
      {"without flushing, lines still reach the file", 0,
       [](KoTrace& t) {
         t.flags &= ~KoTrace::FlagFlushFile;
         EXPECT_EQ(KoStatusOk, t.writeLine("unflushed"));
       },
       "unflushed\r\n"},
  };
  for (const Case& c : cases) {
    KoTrace trace;
    ASSERT_EQ(KoStatusOk, trace.initialize(nullptr, 0, name_.c_str())) << c.what;
    trace.flags |= c.flags;
    c.write(trace);
    EXPECT_EQ(c.flags, trace.flags & KoTrace::FlagHex) << c.what;
    EXPECT_EQ(c.expected, readFile(name_)) << c.what << ": the file holds each line once it ends";
    trace.resetTrace();
    EXPECT_EQ(c.expected, readFile(name_)) << c.what;
  }
}

// A time stamp starts every line, also an empty one, and only the start of a line.
TEST_F(TraceFile, TimeStampsStartEveryLine) {
  KoTrace trace;
  ASSERT_EQ(KoStatusOk, trace.initialize(nullptr, 0, name_.c_str()));
  trace.flags |= KoTrace::FlagTimeStamps;
  os_time before, after;
  bosdate(&before);
  EXPECT_EQ(KoStatusOk, trace.writeString("a"));
  EXPECT_EQ(KoStatusOk, trace.writeString("b"));
  EXPECT_EQ(KoStatusOk, trace.writeEol());
  EXPECT_EQ(KoStatusOk, trace.writeLine(""));
  EXPECT_EQ(KoStatusOk, trace.writeEol());
  trace.flags |= KoTrace::FlagHex;
  EXPECT_EQ(KoStatusOk, trace.writeLine("\x01"));
  bosdate(&after);
  std::vector<std::string> lines = splitLines(readFile(name_));
  const char* rests[] = {"ab", "", "", "", "01 "};  // the hex line breaks before its first byte
  ASSERT_EQ(5u, lines.size()) << readFile(name_);
  for (int i = 0; i < 4; ++i) {
    ASSERT_GE(lines[i].size(), 12u) << i;
    EXPECT_TRUE(stampBetween(lines[i].substr(0, 11), before, after)) << lines[i];
    EXPECT_EQ(' ', lines[i][11]) << lines[i];
    EXPECT_EQ(rests[i], lines[i].substr(12)) << i;
  }
  EXPECT_EQ(rests[4], lines[4]);
  EXPECT_EQ("01 \r\n", readFile(name_).substr(readFile(name_).size() - 5)) << "nothing after the last line";
}

TEST_F(TraceFile, InitializeTruncatesAndAStartedTraceStartsOver) {
  TestDir other;
  std::string second = other.path("second.log");
  dir_.write("trace.log", std::string(5000, 'o'));
  int32_t files = koTestOpenFiles();
  {
    KoTrace trace;
    ASSERT_EQ(KoStatusOk, trace.initialize(nullptr, 0, name_.c_str()));
    EXPECT_EQ("", readFile(name_)) << "an old trace file is truncated";
    EXPECT_EQ(KoStatusOk, trace.writeLine("one"));
    ASSERT_EQ(KoStatusOk, trace.initialize(nullptr, 0, second.c_str()));
    EXPECT_EQ(files + 1, koTestOpenFiles()) << "the first file was left open";
    EXPECT_EQ(KoStatusOk, trace.writeLine("two"));
    EXPECT_EQ("one\r\n", readFile(name_));
    EXPECT_EQ("two\r\n", readFile(second));
  }
  EXPECT_EQ(files, koTestOpenFiles()) << "the destructor closes the file";
}

// Traces carry statements and their data: a new trace file is its owner's alone on Linux.
TEST_F(TraceFile, ANewTraceFileIsPrivate) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no permission bits";
#else
  KoTrace trace;
  ASSERT_EQ(KoStatusOk, trace.initialize(nullptr, 0, name_.c_str()));
  EXPECT_EQ(KoStatusOk, trace.writeLine("select secret from t"));
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(name_).permissions() & fs::perms::all);
#endif
}

// A trace file is created or truncated only as a regular file of its own name: a link
// planted at that name is neither followed nor is what it leads to truncated, and a FIFO
// fails at once rather than hanging the caller.
TEST_F(TraceFile, NeverWritesThroughALinkNorIntoAFifoOrDirectory) {
  ScopedErrorList errors;
  std::vector<std::string> refused = {dir_.mkdir("dir.log")};
#if !defined(_WIN32)
  std::string victim = dir_.write("victim", "another file");
  std::filesystem::permissions(victim, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  std::filesystem::create_symlink(victim, name_);
  std::filesystem::create_symlink(dir_.path("nowhere"), dir_.path("dangling.log"));
  ASSERT_EQ(0, mkfifo(dir_.path("fifo.log").c_str(), 0600));
  refused.insert(refused.end(), {name_, dir_.path("dangling.log"), dir_.path("fifo.log")});
#endif
  int32_t files = koTestOpenFiles();
  for (const std::string& name : refused) {
    KoTrace trace;
    EXPECT_EQ(KoStatusFailed, trace.initialize(nullptr, 0, name.c_str())) << name;
    EXPECT_EQ(kMsgCannotCreate, KoErrorKeeper::getLastErrorNumber()) << name;
    EXPECT_EQ(0u, trace.flags & KoTrace::FlagInitialised);
  }
  EXPECT_EQ(files, koTestOpenFiles());
#if !defined(_WIN32)
  EXPECT_EQ("another file", readFile(victim)) << "the link's target was truncated";
  EXPECT_FALSE(std::filesystem::exists(dir_.path("nowhere")));
#endif
}

TEST_F(TraceFile, CreationFailureLeavesNoFileOpen) {
  ScopedErrorList errors;
  KoTrace trace;
  std::string missing = dir_.path("no-such-dir") + kSep + "trace.log";
  int32_t files = koTestOpenFiles();
  EXPECT_EQ(KoStatusFailed, trace.initialize(nullptr, 0, missing.c_str()));
  EXPECT_EQ(kMsgCannotCreate, KoErrorKeeper::getLastErrorNumber()) << "Cannot create file";
  EXPECT_EQ(files, koTestOpenFiles());
  EXPECT_EQ(0u, trace.flags & KoTrace::FlagInitialised);
}

// Every memory request of a trace's life can fail: the call fails with the memory error,
// nothing leaks, and the trace can still be destroyed.
TEST_F(TraceFile, MemoryFailuresAreReportedAndLeakNothing) {
  ScopedErrorList errors;
  makeTaskLockList();
  const unsigned char data[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  uint32_t points = walkMemoryFaults([&] {
    KoTrace* trace = new KoTrace;
    bool ok = trace && !trace->initialize(nullptr, 0, name_.c_str());
    if (ok) {
      trace->flags |= KoTrace::FlagTimeStamps;
      ok = !trace->writeLine("plain") && !trace->writeHexString(data, sizeof data) && !trace->writeEol();
      trace->flags |= KoTrace::FlagHex;
      ok = ok && !trace->writeLine("hex");
    }
    delete trace;
    return ok;
  });
  EXPECT_GE(points, 4u);
}

// A line whose end cannot be added stays, stamp and all, and goes out with the next end.
TEST_F(TraceFile, LineWithoutItsEndIsSentByTheNextEnd) {
  ScopedErrorList errors;
  KoTrace trace;
  // The line end fails only when the line's buffer has no room left for it: find a length
  // that fills the buffer (which doubles as the line grows past its first 1,025 bytes).
  for (size_t size = 1100; size < 4200; ++size) {
    ASSERT_EQ(KoStatusOk, trace.initialize(nullptr, 0, name_.c_str()));
    trace.flags |= KoTrace::FlagTimeStamps;
    std::string text(size, 'x');
    ASSERT_EQ(KoStatusOk, trace.writeString(text.c_str()));
    koTestFailMemory(1);
    KoStatus ended = trace.writeEol();
    bool fired = koTestMemoryFaultFired();
    koTestFailMemory(0);
    if (!fired) continue;
    EXPECT_EQ(KoStatusFailed, ended);
    EXPECT_TRUE(errors.takeMemoryError());
    EXPECT_EQ("", readFile(name_));
    ASSERT_EQ(KoStatusOk, trace.writeEol());
    std::vector<std::string> lines = splitLines(readFile(name_));
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(12 + text.size(), lines[0].size());
    EXPECT_EQ(text, lines[0].substr(12));
    return;
  }
  FAIL() << "no line length made the line end allocate";
}

// Every open and write of the file can fail: the call fails with the os layer's message
// and the trace goes on with the next line; no descriptor or memory leaks.
TEST_F(TraceFile, FileFailuresAreReportedAndTheTraceGoesOn) {
  makeTaskLockList();
  for (uint32_t kinds : {uint32_t{KoTestIoOpen | KoTestIoWrite}, uint32_t{KoTestIoWrite | KoTestIoPartial}}) {
    std::string failedLine;
    uint32_t points = walkIoFaults(kinds, 0, [&] {
      KoTrace trace;
      if (trace.initialize(nullptr, 0, name_.c_str())) return false;
      bool ok = true;
      std::string expected;
      for (const char* line : {"one", "two", "three"}) {
        if (trace.writeLine(line)) {
          ok = false;
          EXPECT_EQ(0u, trace.getLine().getLength()) << "a failed line is not carried into the next";
          if (kinds & KoTestIoPartial) expected += std::string(line).substr(0, (std::strlen(line) + 2) / 2);
        } else {
          expected += std::string(line) + "\r\n";
        }
      }
      trace.resetTrace();
      EXPECT_EQ(expected, readFile(name_));
      return ok;
    });
    EXPECT_EQ(kinds & KoTestIoOpen ? 4u : 3u, points);
  }
}

// Lines of many threads through writeLine: each line whole, none lost, each thread's in
// its order.
TEST_F(TraceFile, ManyThreadsWriteWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kLines = 150;
  KoTrace trace;
  ASSERT_EQ(KoStatusOk, trace.initialize(nullptr, 0, name_.c_str()));
  trace.flags |= KoTrace::FlagTimeStamps;
  trace.flags &= ~KoTrace::FlagFlushFile;  // a disk flush per line would only slow the threads down
  semtest::runTogether(kThreads, [&](int t) {
    for (int i = 0; i < kLines; ++i) {
      std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(40, 'a' + t);
      ASSERT_EQ(KoStatusOk, trace.writeLine(line.c_str()));
    }
  });
  trace.resetTrace();
  std::vector<std::string> lines = splitLines(readFile(name_));
  ASSERT_EQ(size_t{kThreads} * kLines, lines.size());
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    ASSERT_GT(line.size(), 12u);
    std::istringstream in(line.substr(12));
    std::string word1, word2, tail;
    int t = -1, i = -1;
    in >> word1 >> t >> word2 >> i >> tail;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(next[t]++, i) << line;
    EXPECT_EQ(std::string(40, 'a' + t), tail) << line;
  }
}

// The trace's lock is made from the value 2, so it remembers the trace's handle variable.
// A trace deleted before process detach takes its lock with it: detach (which destroys
// the task's remaining locks) must find nothing that would write 2 into freed memory, and
// the lock's semaphore budget unit comes back.
class TraceLock : public semtest::LockTest {};

TEST_F(TraceLock, DeletedTraceLeavesNothingForDetachToWriteInto) {
  setEnv("KO_SEMCONTROL", "1");
  alignas(KoTrace) unsigned char storage[sizeof(KoTrace)];
  KoTrace* trace = new (storage) KoTrace;
  ASSERT_EQ(KoStatusOk, trace->writeLine("made the lock"));
  KoSemaphoreInfo* info = semtest::taskInfoSlot();
  ASSERT_NE(nullptr, info);
  ASSERT_EQ(1u, info->getLocks().getCount());
  KoSemaphore* lock = static_cast<KoSemaphore*>(info->getLocks().getAt(0));
  auto remembered = reinterpret_cast<unsigned char*>(lock->getRememberedHandle());
  EXPECT_TRUE(remembered >= storage && remembered < storage + sizeof storage) << "made from 2 inside the trace";
  EXPECT_EQ(0u, info->getBudget());

  trace->~KoTrace();
  EXPECT_EQ(0u, info->getLocks().getCount());
  EXPECT_EQ(1u, info->getBudget());
  // The memory is someone else's now and keeps whatever it held: detach must not change it.
  unsigned char snapshot[sizeof storage];
  std::memcpy(snapshot, storage, sizeof storage);
  KoSemaphoreInfo::releaseTaskInfo();  // what process detach does
  EXPECT_EQ(0, std::memcmp(snapshot, storage, sizeof storage)) << "detach wrote into the deleted trace";
}

// A trace that outlives the task's info (a host that releases it) gets its lock again.
TEST_F(TraceLock, TraceOutlivingTheInfoMakesItsLockAgain) {
  TestDir dir;
  KoTrace trace;
  ASSERT_EQ(KoStatusOk, trace.initialize(nullptr, 0, dir.path("t.log").c_str()));
  ASSERT_EQ(KoStatusOk, trace.writeLine("one"));
  KoSemaphoreInfo::releaseTaskInfo();
  ASSERT_EQ(KoStatusOk, trace.writeLine("two"));
  EXPECT_EQ(1u, semtest::taskInfoSlot()->getLocks().getCount());
  trace.resetTrace();
  EXPECT_EQ("one\r\ntwo\r\n", readFile(dir.path("t.log")));
}

#if !defined(_WIN32)
// Linux has no window system in a driver's process: every window request fails with 2719,
// and the file trace works as everywhere.
TEST_F(TraceFile, WindowRequestFailsOnLinuxAndTheFileTraceGoesOn) {
  ScopedErrorList errors;
  KoTrace trace;
  EXPECT_EQ(KoStatusFailed, trace.initialize(nullptr, 1, name_.c_str()));
  EXPECT_EQ(kMsgNoTraceWindow, KoErrorKeeper::getLastErrorNumber());
  EXPECT_STREQ("Could not create trace window.", KoErrorKeeper::getLastError()->getErrorText());
  KoErrorKeeper::clearLastError();
  EXPECT_EQ(nullptr, trace.getWindow());
  EXPECT_EQ(0u, trace.flags & KoTrace::FlagInitialised);
  EXPECT_EQ(KoStatusOk, trace.writeLine("still traced"));

  ASSERT_EQ(KoStatusOk, trace.initialize(nullptr, 0, name_.c_str()));
  EXPECT_EQ(KoStatusFailed, trace.setTraceToWindow());
  EXPECT_EQ(kMsgNoTraceWindow, KoErrorKeeper::getLastErrorNumber());
  EXPECT_EQ(0u, trace.flags & KoTrace::FlagToWindow);
  trace.setTopMost();
  trace.resetTopMost();
  EXPECT_EQ(KoStatusOk, trace.writeLine("file only"));
  EXPECT_EQ("file only\r\n", readFile(name_));
}
#endif

}  // namespace
