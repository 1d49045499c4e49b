// KoIni: entries of one initialisation file through the profile calls.
#include "ko/koini.h"

#include <cstring>

#include "ko/bos.h"
#include "ko/koerror.h"
#include "ko/kostr.h"
#include "ko/ram.h"
#include "ko/registry.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kNumberBytes = 100;

// A whole number of the 16-bit range, blanks around it allowed. The library's convert
// would do, but it reports a text that is no number, and such an entry is simply absent.
bool parseShort(const char* s, int16_t* out) {
  while (platform::charIsSpace(static_cast<uint8_t>(*s))) ++s;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  if (*s < '0' || *s > '9') return false;
  int32_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    if (v > 32768) return false;
  }
  while (platform::charIsSpace(static_cast<uint8_t>(*s))) ++s;
  if (*s) return false;
  if (negative) v = -v;
  if (v > 32767) return false;
  *out = static_cast<int16_t>(v);
  return true;
}

}  // namespace

KoIni::~KoIni() { ramFree(name_); }

KoStatus KoIni::open(const char* name) {
  if (name_ && close() != KoStatusOk) return KoStatusFailed;
  name_ = ramAllocStr(name);
  return name_ ? KoStatusOk : KoStatusFailed;
}

KoStatus KoIni::close() {
  ramFree(name_);
  name_ = nullptr;
  return KoStatusOk;
}

KoStatus KoIni::validState() {
  if (name_) return KoStatusOk;
  errAddError(kMsgIniNotOpen);
  return KoStatusFailed;
}

KoStatus KoIni::getEntry(const char* section, const char* key, char* out, uint16_t size, const char* defaultText) {
  if (validState() != KoStatusOk) {
    if (size) strCopy(out, size, defaultText ? defaultText : "");
    return KoStatusOk;
  }
  if (size) out[0] = '\0';
  ntGetProfileString(section, key, defaultText, out, size, name_);
  return KoStatusOk;
}

KoStatus KoIni::getEntry(const char* section, const char* key, int16_t& value, int16_t defaultValue) {
  value = defaultValue;
  if (validState() != KoStatusOk) return KoStatusOk;
  char text[kNumberBytes];
  ntGetProfileString(section, key, "&", text, sizeof text, name_);
  int16_t number;
  if (text[0] != '&' && parseShort(text, &number)) value = number;
  return KoStatusOk;
}

KoStatus KoIni::writeEntry(const char* section, const char* key, const char* value) {
  // The profile call's own failure is not passed on (see koini.h); its record stays on the list.
  if (validState() == KoStatusOk) (void)ntWriteProfileString(section, key, value, name_);
  return KoStatusOk;
}

KoStatus KoIni::deleteEntry(const char* section, const char* key) {
  if (validState() == KoStatusOk && bosexist(name_)) (void)ntWriteProfileString(section, key, nullptr, name_);
  return KoStatusOk;
}
