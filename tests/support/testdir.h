// A fresh directory for one test under the build's test area (KOCORE_TEST_TMP, else the
// system's temporary directory), removed with everything in it at the end. Names come in
// the form the library takes on the target: under Wine the Unix path of the test area is
// reached through drive Z:.
#ifndef KO_TESTS_TESTDIR_H
#define KO_TESTS_TESTDIR_H

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ko/bos.h"
#include "support/paths.h"

// The test area, without a trailing separator.
inline std::string testArea() {
  std::string base;
  if (const char* env = std::getenv("KOCORE_TEST_TMP")) base = winePath(env);
  if (base.empty()) base = std::filesystem::temp_directory_path().string();
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  return base;
}

// Reads a whole file through the standard library ("" when it cannot be read).
inline std::string readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes a file (creating it, or replacing what it held) with the given bytes.
inline void writeFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Removes dir with everything in it. Entries first get all their owner's rights back: a
// read-only file would keep Windows from removing it, a closed directory Linux from
// looking inside.
inline void removeTree(const std::string& dir) {
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
  std::filesystem::remove_all(dir, ignored);
}

class TestDir {
 public:
  TestDir() {
    static std::atomic<int> counter{0};
    uint32_t pid;
    bostskid(&pid);
    make(testArea() + kSep + "bos-" + std::to_string(pid) + "-" + std::to_string(counter++));
  }
  // A directory of a fixed name in the test area, for a test whose child processes must
  // find it too.
  explicit TestDir(const std::string& name) { make(testArea() + kSep + name); }
  ~TestDir() { removeTree(dir_); }
  const std::string& dir() const { return dir_; }
  // The names in the directory that begin with prefix (case-blind).
  std::vector<std::string> namesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ignored)) {
      std::string name = entry.path().filename().string();
      auto folded = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
      bool match = name.size() >= prefix.size();
      for (size_t i = 0; match && i < prefix.size(); ++i) match = folded(name[i]) == folded(prefix[i]);
      if (match) out.push_back(name);
    }
    return out;
  }
  std::string path(const std::string& name) const { return dir_ + kSep + name; }
  // Writes a file (creating it) with the given bytes; returns its name.
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string p = path(name);
    writeFile(p, bytes);
    return p;
  }
  std::string mkdir(const std::string& name) const {
    std::string p = path(name);
    std::filesystem::create_directories(p);
    return p;
  }

 private:
  void make(const std::string& dir) {
    dir_ = dir;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  std::string dir_;
};

#endif
