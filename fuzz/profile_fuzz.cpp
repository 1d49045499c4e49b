// The Linux initialisation-file reader and writer over arbitrary file text, on code page
// 1252 or 932. Every read stays inside an output buffer of exactly the given size and
// ends it as the calls promise; a value written with the writer reads back as written
// when the names are ones a file can hold; deletions of keys and sections run too.
//
// Input: flags byte (bit 0: code page 932, bit 1: key list, bit 2: section list), size
// byte, then section, key and value separated by NUL bytes, a NUL, and the file's text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ko/kodbcs.h"
#include "ko/corehooks.h"
#include "platform/platform.h"

namespace {

[[noreturn]] void fail() { std::abort(); }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a'; }

// A name or value the file's syntax can carry as it is: no blanks around it (the reader
// trims them), no line break, no syntax in a name, whole characters of the code page (a
// lead byte at the end of a section's name would take its "]" for a trail byte).
bool plain(const std::string& s, bool name, bool dbcs) {
  if (s.empty() || blank(s.front()) || blank(s.back())) return false;
  if (s.find_first_of(name ? "\r\n[]=;" : "\r\n") != std::string::npos) return false;
  if (!name && s.size() >= 2 && (s[0] == '"' || s[0] == '\'') && s.back() == s[0]) return false;
  for (size_t i = 0; dbcs && i < s.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
      if (i + 1 == s.size()) return false;
      ++i;
    }
  }
  return true;
}

void checkRead(const std::string& text, const char* section, const char* key, uint32_t size, bool list) {
  std::vector<char> out(size);
  char* buffer = size ? out.data() : nullptr;
  uint32_t n = platform::profileReadText(text.data(), uint32_t(text.size()), section, key, "dflt ", buffer, size);
  if (size == 0) {
    if (n != 0) fail();
    return;
  }
  if (n >= size) fail();
  if (out[n] != '\0') fail();
  // A list ends with two terminators: its last name's and its own, or the two of a cut;
  // a list without names, an empty section or key read the default instead.
  if (list && n > 0 && out[n - 1] != '\0' && !(n + 1 < size && out[n + 1] == '\0') &&
      std::strncmp(out.data(), "dflt ", n) != 0)
    fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 100000) return 0;
  if (koSetAnsiCodePage(data[0] & 1 ? 932 : 1252) != KoStatusOk) fail();
  uint32_t outSize = data[1];
  std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string parts[3];
  size_t at = 0;
  for (std::string& part : parts) {
    size_t end = rest.find('\0', at);
    if (end == std::string::npos) return 0;
    part = rest.substr(at, end - at);
    at = end + 1;
  }
  std::string text = rest.substr(at);
  const std::string &section = parts[0], &key = parts[1], &value = parts[2];

  int32_t live = koTestLiveAllocations();
  bool keyList = data[0] & 2, sectionList = data[0] & 4;
  const char* s = sectionList ? nullptr : section.c_str();
  const char* k = keyList ? nullptr : key.c_str();
  checkRead(text, s, k, outSize, sectionList || keyList || section.empty() || key.empty());

  char* edited = nullptr;
  uint32_t editedLen = 0;
  bool ok = platform::profileEditText(text.data(), uint32_t(text.size()), section.c_str(), key.c_str(),
                                      value.c_str(), &edited, &editedLen);
  bool dbcs = data[0] & 1;
  bool simple = plain(section, true, dbcs) && plain(key, true, dbcs) && plain(value, false, dbcs);
  if (simple && !ok) fail();
  if (ok) {
    std::string after(edited, editedLen);
    platform::heapFree(edited);
    if (simple) {
      std::vector<char> out(value.size() + 1);
      uint32_t n = platform::profileReadText(after.data(), uint32_t(after.size()), section.c_str(), key.c_str(),
                                             "", out.data(), uint32_t(out.size()));
      if (std::string(out.data(), n) != value) fail();
    }
  }
  for (const char* deleted : {key.c_str(), static_cast<const char*>(nullptr)}) {
    if (platform::profileEditText(text.data(), uint32_t(text.size()), section.c_str(), deleted, nullptr, &edited,
                                  &editedLen)) {
      if (editedLen > text.size()) fail();  // a deletion never adds
      platform::heapFree(edited);
    }
  }
  if (koTestLiveAllocations() != live) fail();
  return 0;
}
