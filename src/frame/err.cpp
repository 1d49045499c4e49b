// Reporting catalogue messages and the host's database errors on the calling thread's
// current list.
#include "frame/libmain.h"
#include "ko/koerror.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kTextRoom = 256;  // catalogue texts of up to 255 bytes

// True when the list keeps its first error and has it: the report would only be dropped,
// so it is not even made (and cannot run out of memory in the attempt).
bool dropped(const KoErrorList* list) {
  ErrorsMix mix = list->getErrorsMix();
  return !list->isCollectAll() && (mix == ErrorsMixBoth || mix == ErrorsMixErrorsOnly);
}

}  // namespace

KoError& addDatabaseError(uint16_t number, int32_t native, const char* text, ErrorType type) {
  KoErrorList* list = KoErrorKeeper::getCurrentList();
  if (!list || dropped(list)) return KoErrorKeeper::getDummyError();
  return KoErrorKeeper::addError(list->allocError(number, text, type, 0, native));
}

KoError& errAddError(uint16_t id) {
  KoErrorList* list = KoErrorKeeper::getCurrentList();
  if (!list || dropped(list)) return KoErrorKeeper::getDummyError();
  char text[kTextRoom];
  platform::loadMessage(koModuleHandle(), id, text, kTextRoom);
  return KoErrorKeeper::addError(list->allocError(id, text, ErrTypeError, 0, 0));
}

KoError& errAppendText(uint16_t id) {
  char text[kTextRoom];
  platform::loadMessage(koModuleHandle(), id, text, kTextRoom);
  return KoErrorKeeper::appendTextToLastError(text);
}
