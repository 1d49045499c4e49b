// The path operations (bosfpath, bospath, bosmpath, bosParseName) on arbitrary names within
// their buffer contract (names of at most 255 bytes in 256-byte buffers, 129 bytes for the
// name and 4 for the extension of bosParseName), on code page 1252 or 932, under the DOS
// rules of the Windows build (with an arbitrary current directory) or the platform's own.
// Every buffer is a heap block of exactly its contract's size, so the sanitizers catch a
// byte written past it. Beyond that:
// - bosfpath and bospath succeed with a terminated result of at most 255 bytes, or fail
//   with an empty one (a path that does not fit is refused, never cut); a result that
//   begins with a root bosfpath leaves as it is (no ".." left to resolve). (Under the DOS
//   rules a ":" past the drive leaves the joined name of bospath as it is: those results
//   are not checked for that.)
// - bosmpath only removes a prefix;
// - bosParseName gives back pieces of its input: directory, then the name (cut to 128
//   bytes), and the extension from after the name's first "." character (a lead byte
//   takes the byte after it, "." or not).
//
// Input: flags byte (bit 0: code page 932, bit 1: DOS rules, bits 2-3: operation), then
// up to four strings separated by 0xFF bytes: the path or name, the directory, the
// extension and the current directory for the DOS rules.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ko/bos.h"
#include "ko/kodbcs.h"
#include "ko/oshooks.h"
#include "platform/platform.h"

namespace {

[[noreturn]] void fail() { std::abort(); }

bool isDrive(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A terminated copy of s, cut to 255 bytes, in a heap block of exactly 256 bytes.
std::vector<char> buffer256(const std::string& s) {
  std::vector<char> b(256, 'Q');
  size_t n = s.size() < 255 ? s.size() : 255;
  std::memcpy(b.data(), s.data(), n);
  b[n] = 0;
  return b;
}

// A terminated copy in a block of exactly its size (255 bytes at most).
std::vector<char> exact(const std::string& s) {
  std::string t = s.substr(0, 255);
  std::vector<char> b(t.begin(), t.end());
  b.push_back(0);
  return b;
}

size_t terminated(const std::vector<char>& b) {
  const void* nul = std::memchr(b.data(), 0, b.size());
  if (!nul) fail();
  return size_t(static_cast<const char*>(nul) - b.data());
}

// A ":" anywhere but after a leading drive letter.
bool strayColon(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == ':' && i != 1) return true;
  return false;
}

void checkFull(KoStatus status, const std::vector<char>& result, bool dos, bool check = true) {
  size_t n = terminated(result);
  if (n > 255 || (status != KoStatusOk && n != 0)) fail();
  if (status != KoStatusOk) return;
  const char* r = result.data();
  bool rooted = dos ? (n >= 3 && isDrive(r[0]) && r[1] == ':' && r[2] == '\\') || (n >= 2 && r[0] == '\\' && r[1] == '\\') : r[0] == '/';
  if (!rooted || !check) return;
  std::vector<char> again(result);
  if (bosfpath(again.data()) != KoStatusOk || std::strcmp(again.data(), result.data()) != 0) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (koSetAnsiCodePage(data[0] & 1 ? 932 : 1252) != KoStatusOk) fail();
  std::string parts[4];
  int k = 0;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFF && k < 3)
      ++k;
    else if (data[i] != 0)
      parts[k] += char(data[i]);
  }
  // The system reports an absolute directory: a drive and its root, or a network name.
  std::string cwd = parts[3];
  bool absolute = (cwd.size() >= 3 && isDrive(cwd[0]) && cwd[1] == ':' && cwd[2] == '\\') || cwd.compare(0, 2, "\\\\") == 0;
  if (!absolute) cwd = "C:\\" + cwd;
  koTestUseDosPaths((data[0] & 2) ? cwd.substr(0, 255).c_str() : nullptr);

  switch ((data[0] >> 2) & 3) {
    case 0: {
      std::vector<char> p = buffer256(parts[0]);
      KoStatus status = bosfpath(p.data());
      checkFull(status, p, data[0] & 2);
      break;
    }
    case 1: {
      std::vector<char> out(256, 'Q');
      std::vector<char> dir = exact(parts[1]), name = exact(parts[0]), ext = exact(parts[2]);
      KoStatus status = bospath(out.data(), parts[1].empty() && (data[0] & 16) ? nullptr : dir.data(), name.data(),
                                parts[2].empty() ? nullptr : ext.data());
      bool dos = data[0] & 2;
      checkFull(status, out, dos, !dos || !(strayColon(parts[0]) || strayColon(parts[1]) || parts[2].find(':') != std::string::npos));
      break;
    }
    case 2: {
      std::vector<char> p = buffer256(parts[0]);
      std::string before = p.data();
      bosmpath(p.data());
      size_t n = terminated(p);
      if (n > before.size() || before.compare(before.size() - n, n, p.data()) != 0) fail();
      break;
    }
    case 3: {
      std::vector<char> p = buffer256(parts[0]);
      std::vector<char> name(129, 'Q'), ext(4, 'Q');
      std::string before = p.data();
      KoStatus parsed = bosParseName(p.data(), name.data(), ext.data(), data[0] & 16);
      if (parsed != KoStatusOk && !(data[0] & 16)) fail();  // only a reported long name fails
      size_t dirLen = terminated(p), nameLen = terminated(name), extLen = terminated(ext);
      if (nameLen > 128 || extLen > 3) fail();
      if (before.compare(0, dirLen, p.data()) != 0) fail();
      if (before.compare(dirLen, nameLen, name.data()) != 0) fail();
      if (extLen) {  // the first "." of the name part, by character
        const platform::CharTables& t = platform::charTables();
        size_t dot = dirLen;
        while (dot < before.size() && before[dot] != '.')
          dot += (t.lead[uint8_t(before[dot])] && dot + 1 < before.size()) ? 2 : 1;
        if (dot >= before.size() || before.compare(dot + 1, extLen, ext.data()) != 0) fail();
      }
      break;
    }
  }
  koTestUseDosPaths(nullptr);
  return 0;
}
