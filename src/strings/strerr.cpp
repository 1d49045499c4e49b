// Each report adds its record to the calling thread's error list and also keeps the message
// number and its placeholder text where the test hook can see them.
#include "strings/strerr.h"

#include <atomic>
#include <cstring>

#include "ko/corehooks.h"
#include "ko/koerror.h"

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
  errAddError(kMsgTokenTooBig) << KoSubString(token, length);
  return report(kMsgTokenTooBig, token, length);
}

KoStatus koReportNumberTooLarge(const unsigned char* text, uint32_t length) {
  errAddError(kMsgNumberTooLarge) << KoSubString(text, length);
  return report(kMsgNumberTooLarge, text, length);
}

KoStatus koReportInvalidNumberChar(const unsigned char* text, uint32_t length) {
  errAddError(kMsgInvalidNumberChar) << KoSubString(text, length);
  return report(kMsgInvalidNumberChar, text, length);
}

KoStatus koReportUnmatchedQuote(const unsigned char* token, uint32_t length) {
  errAddError(kMsgUnmatchedQuote) << KoSubString(token, length);
  return report(kMsgUnmatchedQuote, token, length);
}

KoStatus koReportInvalidHex() {
  errAddError(kMsgInvalidHex);
  return report(kMsgInvalidHex, nullptr, 0);
}

KoStatus koReportStringTooLarge() {
  errAddError(kMsgStringTooLarge);
  return report(kMsgStringTooLarge, nullptr, 0);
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
