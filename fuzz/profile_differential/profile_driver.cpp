// The driver of the profile differential check (run.py beside it): reads commands from
// standard input, one a line, and answers each on a line of standard output, through the
// library's profile calls. Built for Linux it runs the library's own reader and writer of
// initialisation files; built for Win32 and run under Wine, Windows' private-profile calls.
//
// A text field is "-" for a null pointer, else "x" followed by its bytes in hex ("x" alone
// is the empty string). Commands and answers:
//   F name bytes                 create the file dir/name holding bytes   -> "F"
//   G name section key default size   ntGetProfileString                -> "G count bytes"
//                                  (bytes: the whole output buffer, size bytes; untouched
//                                   bytes read 0xCC)
//   W name section key value     ntWriteProfileString                    -> "W status"
//   R name                       the file's bytes, "-" when it is missing -> "R bytes"
// The first argument is the directory of the files, as the target names it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ko/registry.h"
#include "support/paths.h"

namespace {

struct Field {
  bool null = true;
  std::string bytes;
  const char* get() const { return null ? nullptr : bytes.c_str(); }
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parseField(const std::string& word, Field* f) {
  if (word == "-") return true;
  if (word.empty() || word[0] != 'x' || word.size() % 2 != 1) return false;
  f->null = false;
  for (size_t i = 1; i < word.size(); i += 2) {
    int hi = hexValue(word[i]), lo = hexValue(word[i + 1]);
    if (hi < 0 || lo < 0) return false;
    f->bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

std::string hex(const char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "x";
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// The file's name in a buffer of its own: the calls may upper-case it in place.
std::vector<char> fileName(const std::string& dir, const Field& name) {
  std::string path = dir + kSep + name.bytes;
  return std::vector<char>(path.c_str(), path.c_str() + path.size() + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: profile_driver DIR < commands\n");
    return 2;
  }
  std::string dir = argv[1];
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string op, w[5];
    words >> op;
    for (std::string& s : w) words >> s;
    Field f[4];
    bool ok = true;
    int fields = op == "F" ? 2 : op == "G" ? 4 : op == "W" ? 4 : op == "R" ? 1 : -1;
    for (int i = 0; i < fields && ok; ++i) ok = parseField(w[i], &f[i]);
    if (fields < 0 || !ok || f[0].null) {
      std::fprintf(stderr, "profile_driver: bad command: %s\n", line.c_str());
      return 2;
    }
    std::vector<char> name = fileName(dir, f[0]);
    std::string path(name.data());
    if (op == "F") {
      FILE* out = std::fopen(path.c_str(), "wb");
      if (!out || std::fwrite(f[1].bytes.data(), 1, f[1].bytes.size(), out) != f[1].bytes.size() || std::fclose(out)) {
        std::fprintf(stderr, "profile_driver: cannot write %s\n", path.c_str());
        return 1;
      }
      std::printf("F\n");
    } else if (op == "G") {
      uint32_t size = static_cast<uint32_t>(std::strtoul(w[4].c_str(), nullptr, 10));
      std::vector<char> out(size + 16, static_cast<char>(0xCC));
      uint32_t n = ntGetProfileString(f[1].get(), f[2].get(), f[3].get(), out.data(), size, name.data());
      std::printf("G %u %s\n", n, hex(out.data(), size).c_str());
    } else if (op == "W") {
      KoStatus status = ntWriteProfileString(f[1].get(), f[2].get(), f[3].get(), name.data());
      std::printf("W %d\n", static_cast<int>(status));
    } else {
      FILE* in = std::fopen(path.c_str(), "rb");
      if (!in) {
        std::printf("R -\n");
      } else {
        std::string bytes;
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.append(chunk, n);
        std::fclose(in);
        std::printf("R %s\n", hex(bytes.data(), bytes.size()).c_str());
      }
    }
    std::fflush(stdout);
  }
  return 0;
}
