// Feeds files to a fuzz target without libFuzzer, so that CTest runs every target over its
// seeds and over the inputs its campaigns found (fuzz/regressions/<target>/) on each build:
//   <target>_replay FILE|FOLDER...
// Each file is one input, each folder stands for the files in it (not "README.md" nor names
// starting with ".", such as the ".gitkeep" of a folder with no input yet). A target
// that finds a fault aborts, as under libFuzzer: the replay then names the input and exits
// with status 1. A name that cannot be read, or no input at all, fails the run too, so a
// folder that went missing cannot pass unnoticed.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

bool listed(const fs::path& file) {
  const std::string name = file.filename().string();
  return name != "README.md" && name[0] != '.';
}

// The input being fed, for the abort handler.
std::string gCurrent;

extern "C" void onAbort(int) {
  std::fprintf(stderr, "replay: the target aborted on %s\n", gCurrent.c_str());
  std::_Exit(1);
}

bool feed(const fs::path& file) {
  gCurrent = file.string();
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  // An exact-size copy, so that a read past the end is caught by the sanitizers.
  std::vector<uint8_t> input(bytes);
  LLVMFuzzerTestOneInput(input.data(), input.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGABRT, onAbort);
  uint32_t fed = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    std::vector<fs::path> files;
    if (fs::is_directory(argv[i], error)) {
      for (const fs::directory_entry& entry : fs::directory_iterator(argv[i], error))
        if (entry.is_regular_file() && listed(entry.path())) files.push_back(entry.path());
      std::sort(files.begin(), files.end());  // the same order on every run
    } else {
      files.emplace_back(argv[i]);
    }
    for (const fs::path& file : files) {
      if (!feed(file)) {
        std::fprintf(stderr, "replay: cannot read %s\n", file.string().c_str());
        return 1;
      }
      ++fed;
    }
    if (error) {
      std::fprintf(stderr, "replay: cannot list %s\n", argv[i]);
      return 1;
    }
  }
  if (fed == 0) {
    std::fputs("replay: no input\n", stderr);
    return 1;
  }
  std::printf("replay: %u inputs\n", static_cast<unsigned>(fed));
  return 0;
}
