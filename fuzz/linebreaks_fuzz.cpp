// insertLineBreaks and removeLineBreaks on arbitrary text, quote bytes and code pages:
// breaking replaces blanks outside quoted runs by "\r\n" and nothing else; joining only
// shortens; both leave the string as it was when an allocation fails.
// Input: max (1 byte), q1, q2, q3, flags (code page, which allocation fails), text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ko/kodbcs.h"
#include "ko/kostring.h"
#include "ko/corehooks.h"
#include "ko/testhooks.h"

namespace {

std::string text(const KoString& s) {
  return s.getData() ? std::string(reinterpret_cast<const char*>(s.getData()), s.getLength()) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  uint32_t max = data[0];
  unsigned char q1 = data[1], q2 = data[2], q3 = data[3];
  if (koSetAnsiCodePage(data[4] & 1 ? 932 : 1252) != KoStatusOk) abort();
  uint32_t failAt = (data[4] >> 1) & 3;  // 0: no fault; else the nth allocation fails
  std::string original(reinterpret_cast<const char*>(data + 5), size - 5);

  KoString s;
  if (s.initialize(reinterpret_cast<const unsigned char*>(original.data()), static_cast<uint32_t>(original.size())))
    abort();
  int32_t live = koTestLiveAllocations();
  koTestFailMemory(failAt);
  KoStatus st = s.insertLineBreaks(max, q1, q2, q3);
  koTestFailMemory(0);
  std::string broken = text(s);
  if (st) {
    if (broken != original || koTestLiveAllocations() != live) abort();
  } else if (original.find('\r') == std::string::npos) {
    // Each inserted break stands where a blank was.
    std::string joined;
    for (size_t i = 0; i < broken.size(); ++i) {
      if (broken[i] == '\r' && i + 1 < broken.size() && broken[i + 1] == '\n') {
        joined += ' ';
        ++i;
      } else {
        joined += broken[i];
      }
    }
    if (joined != original) abort();
  }

  koTestFailMemory(failAt);
  st = s.removeLineBreaks(q1, q2, q3);
  koTestFailMemory(0);
  std::string rejoined = text(s);
  if (st ? rejoined != broken : rejoined.size() > broken.size()) abort();
  if (!st && broken.find("\r\n") == std::string::npos && rejoined != broken) abort();
  return 0;
}
