#include "kotool_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ko/bos.h"

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

namespace {

// One directory per test, under KOCORE_TEST_TMP (the build's test area) or else the
// system's temporary directory, never the current one: made on first use, removed with
// everything in it when the test ends.
class ScratchDirectories : public ::testing::EmptyTestEventListener {
 public:
  const std::string& forCurrentTest() {
    if (!dir_.empty()) return dir_;
    std::string base;
    if (const char* env = std::getenv("KOCORE_TEST_TMP")) base = env;
#ifdef _WIN32
    if (!base.empty() && base[0] == '/') base = toolPath(base);
#endif
    if (base.empty()) base = std::filesystem::temp_directory_path().string();
    while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    std::string name = "kotool-" + std::to_string(getProcessId());
    if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info())
      name += std::string("-") + test->test_suite_name() + "-" + test->name();
    for (char& c : name)
      if (c == '/' || c == '\\') c = '-';
#ifdef _WIN32
    dir_ = base + "\\" + name;
#else
    dir_ = base + "/" + name;
#endif
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    std::filesystem::create_directories(dir_, ignored);
    return dir_;
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (dir_.empty()) return;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(dir_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
    std::filesystem::remove_all(dir_, ignored);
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

std::string kotoolScratchPath(const char* name) {
#ifdef _WIN32
  return kotoolScratchDir() + "\\" + name;
#else
  return kotoolScratchDir() + "/" + name;
#endif
}

// Under Wine the shell is cmd.exe, which also reads a leading "/" as a switch.
std::string toolPath(std::string path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}

namespace {

// An argument goes in double quotes only when it needs them: Wine's cmd.exe mishandles
// quoted words in some places (redirections, the program name).
std::string shellWord(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t<>|&;()*?$'`\\") == std::string::npos) return arg;
  return "\"" + arg + "\"";
}

}  // namespace

KotoolResult runKotool(const std::vector<std::string>& args, const std::string& input) {
  std::string in = kotoolScratchPath("stdin");
  std::string out = kotoolScratchPath("stdout");
  std::string err = kotoolScratchPath("stderr");
  writeWholeFile(in, input);
  std::string command = toolPath(KOTOOL_PATH);
  for (const std::string& arg : args) command += " " + shellWord(arg);
  command += " <" + toolPath(in) + " >" + toolPath(out) + " 2>" + toolPath(err);
  std::fflush(nullptr);
  int raw = std::system(command.c_str());
  KotoolResult result;
#ifdef _WIN32
  result.status = raw;
#else
  result.status = raw == -1 ? -1 : (raw >> 8) & 0xff;
#endif
  result.out = readWholeFile(out);
  result.err = readWholeFile(err);
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  return result;
}
