#include "kotool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ko/bos.h"

namespace {

// One directory per test, under KOCORE_TEST_TMP (the build's test area) or else the
// system's temporary directory, never the current one: made on first use, removed with
// everything in it when the test ends.
class ScratchDirectories : public ::testing::EmptyTestEventListener {
 public:
  const std::string& forCurrentTest() {
    if (!dir_.empty()) return dir_;
    std::string name = "kotool-" + std::to_string(getProcessId());
    if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info())
      name += std::string("-") + test->test_suite_name() + "-" + test->name();
    for (char& c : name)
      if (c == '/' || c == '\\') c = '-';
    dir_ = testArea() + kSep + name;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    std::filesystem::create_directories(dir_, ignored);
    return dir_;
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (dir_.empty()) return;
    removeTree(dir_);
    dir_.clear();
  }

 private:
  static unsigned long getProcessId() {
    uint32_t pid = 0;
    bostskid(&pid);
    return pid;
  }
  std::string dir_;
};

ScratchDirectories& scratch() {
  static ScratchDirectories* dirs = [] {
    auto* made = new ScratchDirectories;
    ::testing::UnitTest::GetInstance()->listeners().Append(made);  // the listeners own it
    return made;
  }();
  return *dirs;
}

// Made at start-up, so that the first test's directory is removed at its end as well.
const bool gScratchReady = (scratch(), true);

}  // namespace

std::string kotoolScratchDir() { return scratch().forCurrentTest(); }

std::string kotoolScratchPath(const char* name) { return kotoolScratchDir() + kSep + name; }

namespace {

// An argument goes in double quotes only when it needs them: Wine's cmd.exe mishandles
// quoted words in some places (redirections, the program name).
std::string shellWord(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t<>|&;()*?$'`\\") == std::string::npos) return arg;
  return "\"" + arg + "\"";
}

}  // namespace

KotoolResult runKotool(const std::vector<std::string>& args, const std::string& input) {
  // Streams of their own for every run, so that runs from several threads at once do not
  // share them.
  static std::atomic<unsigned> runs{0};
  std::string tag = "-" + std::to_string(runs++);
  std::string in = kotoolScratchPath(("stdin" + tag).c_str());
  std::string out = kotoolScratchPath(("stdout" + tag).c_str());
  std::string err = kotoolScratchPath(("stderr" + tag).c_str());
  writeFile(in, input);
  // Under Wine the shell is cmd.exe, which also reads a leading "/" as a switch.
  std::string command = winePath(KOTOOL_PATH);
  for (const std::string& arg : args) command += " " + shellWord(arg);
  command += " <" + winePath(in) + " >" + winePath(out) + " 2>" + winePath(err);
  std::fflush(nullptr);
  int raw = std::system(command.c_str());
  KotoolResult result;
#ifdef _WIN32
  result.status = raw;
#else
  result.status = raw == -1 ? -1 : (raw >> 8) & 0xff;
#endif
  result.out = readFile(out);
  result.err = readFile(err);
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  return result;
}

KotoolResult runKotoolText(const std::vector<std::string>& args, const std::string& input) {
  KotoolResult r = runKotool(args, input);
  for (std::string* text : {&r.out, &r.err}) text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
  return r;
}
