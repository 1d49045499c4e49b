// Each report adds its record to the calling thread's error list and also keeps the message
// number and its placeholder text where the test hook can see them.
#include "strings/strerr.h"

#include <atomic>
#include <cstring>

#include "ko/koerror.h"
#include "ko/testhooks.h"

namespace {

constexpr uint32_t kTextRoom = 256;  // a record's placeholder text holds at most 255 bytes

std::atomic<uint32_t> gLastId{0};
char gLastText[kTextRoom];

KoStatus report(uint32_t id, const unsigned char* text, uint32_t length) {
  if (length >= kTextRoom) length = kTextRoom - 1;
  if (text && length) std::memcpy(gLastText, text, length);
  gLastText[length] = '\0';
  gLastId.store(id, std::memory_order_release);
  return KoStatusFailed;
}

}  // namespace

KoStatus koReportTokenTooBig(const unsigned char* token, uint32_t length) {
  errAddError(2700) << KoSubString(token, length);
  return report(2700, token, length);
}

KoStatus koReportNumberTooLarge(const unsigned char* text, uint32_t length) {
  errAddError(2701) << KoSubString(text, length);
  return report(2701, text, length);
}

KoStatus koReportInvalidNumberChar(const unsigned char* text, uint32_t length) {
  errAddError(2702) << KoSubString(text, length);
  return report(2702, text, length);
}

KoStatus koReportUnmatchedQuote(const unsigned char* token, uint32_t length) {
  errAddError(2703) << KoSubString(token, length);
  return report(2703, token, length);
}

KoStatus koReportInvalidHex() {
  errAddError(2708);
  return report(2708, nullptr, 0);
}

KoStatus koReportStringTooLarge() {
  errAddError(2716);
  return report(2716, nullptr, 0);
}

uint32_t koTestLastMessage(const char** text) {
  uint32_t id = gLastId.load(std::memory_order_acquire);
  if (text) *text = gLastText;
  return id;
}

void koTestClearLastMessage() {
  gLastText[0] = '\0';
  gLastId.store(0, std::memory_order_release);
}
