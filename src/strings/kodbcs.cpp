// The code-page settings and the character tests that lean on the code page's lead bytes.
#include "ko/kodbcs.h"

#include "ko/kostr.h"
#include "platform/platform.h"

uint32_t koGetAnsiCodePage() { return platform::ansiCodePage(); }

KoStatus koSetAnsiCodePage(uint32_t cp) { return platform::setAnsiCodePage(cp) ? KoStatusOk : KoStatusFailed; }

uint32_t koGetOemCodePage() { return platform::oemCodePage(); }

KoStatus koSetOemCodePage(uint32_t cp) { return platform::setOemCodePage(cp) ? KoStatusOk : KoStatusFailed; }

uint16_t koIsAlpha(const char* c) {
  const platform::CharTables& t = platform::charTables();
  uint8_t b = static_cast<uint8_t>(*c);
  return ((t.ctype[b] & platform::kCtypeAlpha) || t.lead[b]) ? 1 : 0;
}
