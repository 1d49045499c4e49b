#include "kotool_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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

std::string kotoolScratchPath(const char* name) {
  const char* root = std::getenv("KOCORE_TEST_TMP");
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string path = root ? root : ".";
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  path += "/kotool-";
  if (test) path += std::string(test->test_suite_name()) + "-" + test->name() + "-";
  path += name;
  return path;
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
