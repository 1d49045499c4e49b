// No temporary file outlives its process, even one that is killed before any destructor
// runs: a spilled record sort and a temporary-file space whose cache wrote pages, in a
// private temporary directory that must be empty once the process is gone.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "ko/kosort.h"
#include "ko/kotmpfil.h"
#include "ko/testhooks.h"
#include "support/testdir.h"

namespace {

void useTemporaryDirectory(const std::string& dir) {
#if defined(_WIN32)
  _putenv_s("TMP", (dir + "\\").c_str());
  _putenv_s("TEMP", (dir + "\\").c_str());
#else
  setenv("TMPDIR", dir.c_str(), 1);
#endif
}

// Makes the temporary files, checks that they are in use, and dies without cleaning up:
// SIGKILL on Linux; on Windows an exit that runs no destructor (the system closes the
// handles as it does for a killed process).
void spillAndDie(const std::string& dir, bool space) {
  useTemporaryDirectory(dir);
  KoSort sort(240);
  if (sort.addKey(0, 0, 4)) std::_Exit(10);
  std::vector<unsigned char> record(240, 0);
  koTestSetLargestFree(0);
  for (uint32_t i = 0; i < 2 * (65536 / 240) + 10; ++i) {
    record[0] = static_cast<unsigned char>(i * 7);
    if (sort.addRecord(record.data())) std::_Exit(11);
  }
  if (!sort.isSpilled()) std::_Exit(12);
  KoTmpFile store(4096, 1);
  if (space) {
    std::vector<unsigned char> page(KoTmpFile::kPageSize, 0x5A);
    for (uint32_t p = 0; p < 12; ++p)
      if (store.tmpWrite(p * KoTmpFile::kPageSize, page.data(), KoTmpFile::kPageSize)) std::_Exit(13);
    if (!store.getFirstFileName()) std::_Exit(14);
  }
#if defined(_WIN32)
  std::_Exit(3);
#else
  std::raise(SIGKILL);
#endif
}

TEST(TemporaryFilesDeathTest, NoneOutlivesAKilledProcess) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Linux makes both kinds without a name. Windows deletes the sort's file on close; a
  // space closes its files between uses there and so keeps their names.
  std::vector<bool> spaces = {false};
#if !defined(_WIN32)
  spaces.push_back(true);
#endif
  for (bool space : spaces) {
    TestDir dir(std::string("leftover-") + (space ? "space" : "sort"));  // the child finds it by name
#if defined(_WIN32)
    EXPECT_EXIT(spillAndDie(dir.dir(), space), ::testing::ExitedWithCode(3), "");
#else
    EXPECT_EXIT(spillAndDie(dir.dir(), space), ::testing::KilledBySignal(SIGKILL), "");
#endif
    EXPECT_EQ(std::vector<std::string>{}, dir.namesStartingWith("ko")) << (space ? "space" : "sort");
  }
}

}  // namespace
