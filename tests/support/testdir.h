// A fresh directory for one test under the build's test area (KOCORE_TEST_TMP, else the
// system's temporary directory), removed with everything in it at the end. Names come in
// the form the library takes on the target: under Wine the Unix path of the test area is
// reached through drive Z:.
#ifndef KO_TESTS_TESTDIR_H
#define KO_TESTS_TESTDIR_H

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ko/bos.h"

#if defined(_WIN32)
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

class TestDir {
 public:
  TestDir() {
    std::string base;
    if (const char* env = std::getenv("KOCORE_TEST_TMP")) base = env;
#if defined(_WIN32)
    if (!base.empty() && base[0] == '/') {
      base = "Z:" + base;
      for (char& c : base)
        if (c == '/') c = '\\';
    }
#endif
    if (base.empty()) base = std::filesystem::temp_directory_path().string();
    if (base.back() == '/' || base.back() == '\\') base.pop_back();
    static std::atomic<int> counter{0};
    uint32_t pid;
    bostskid(&pid);
    dir_ = base + kSep + "bos-" + std::to_string(pid) + "-" + std::to_string(counter++);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~TestDir() {
    // Read-only files would keep Windows from removing them.
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(dir_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add,
                                   ignored);
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + kSep + name; }
  // Writes a file (creating it) with the given bytes; returns its name.
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string p = path(name);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    return p;
  }
  std::string mkdir(const std::string& name) const {
    std::string p = path(name);
    std::filesystem::create_directories(p);
    return p;
  }

 private:
  std::string dir_;
};

// Reads a whole file through the standard library.
inline std::string readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#endif
