// kotool sort stopped in the middle of a spilled sort - Ctrl-C or SIGKILL - leaves no
// temporary file behind: the sort's runs live in a file whose name is gone once it is made.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kotool_run.h"

namespace {

namespace fs = std::filesystem;

// Lines of 20 bytes: an 8-digit number, a blank, ten letters, a line feed.
std::string records(uint32_t count) {
  std::mt19937 rng(7);
  std::string text;
  text.reserve(size_t{count} * 20);
  char line[32];
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "%08u %010u\n", static_cast<unsigned>(rng() % 100000000u),
                  static_cast<unsigned>(i));
    text += line;
  }
  return text;
}

// True once the process holds a descriptor on a file in dir: its temporary file, with a
// name or without one ("dir/#inode (deleted)").
bool holdsFileIn(pid_t pid, const std::string& dir) {
  std::error_code ignored;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    std::error_code e;
    fs::path target = fs::read_symlink(fd.path(), e);
    if (!e && target.string().rfind(dir + "/", 0) == 0) return true;
  }
  return false;
}

TEST(KotoolSortInterrupted, LeavesNoTemporaryFile) {
  std::string input = kotoolScratchPath("in.txt");
  writeFile(input, records(2000000));  // 40 MB: several runs beyond the 4 MB of memory
  for (int sig : {SIGINT, SIGKILL}) {
    std::string tmp = kotoolScratchPath(sig == SIGINT ? "tmp-int" : "tmp-kill");
    std::string output = kotoolScratchPath("out.txt");
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    pid_t pid = fork();
    ASSERT_NE(-1, pid);
    if (pid == 0) {
      setenv("TMPDIR", tmp.c_str(), 1);
      execl(KOTOOL_PATH, "kotool", "sort", "--record-length", "20", "--key", "0:8", input.c_str(), output.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    bool spilled = false;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!spilled && std::chrono::steady_clock::now() < give_up) {
      spilled = holdsFileIn(pid, tmp);
      if (!spilled) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(spilled) << "the sort never used its temporary file";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "stopped by signal " << sig;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmp)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{}, left) << "after signal " << sig;
    fs::remove_all(tmp);
    fs::remove(output);
  }
  fs::remove(input);
}

}  // namespace

#endif
