// Error records, the thread's lists of them, and the keeper that finds the calling thread's
// current list. The keeper only ever looks a thread's record up, never makes one (except
// to install a list): it runs inside the allocator, under its lock, when memory runs out.
#include "ko/koerror.h"

#include <cstring>

#include "frame/callpoints.h"
#include "frame/mdsint.h"
#include "frame/statics.h"

namespace {

const char kOutOfMemory[] = "Out Of Memory";
// The memory error's text lives here: it must exist before, and without, any allocation.
unsigned char gOutOfMemoryText[] = "Out Of Memory";

KoErrorList* currentList() {
  KoThreadInfo* record = koFindThreadRecord();
  return record ? static_cast<KoErrorList*>(record->slots[PerThreadErrorList]) : nullptr;
}

KoError& libraryDummy() { return koStatics().dummyError; }

}  // namespace

// --- KoError ---

KoError::KoError(uint16_t number, const char* text, ErrorType type, uint16_t code, int32_t native)
    : native_(native), number_(number), code_(code), flags_(type == ErrTypeWarning ? uint32_t{FlagWarning} : 0u) {
  (void)text_.initialize(text ? text : "");  // a failure sets the text's flag: hasFailed
}

KoError::KoError(ErrSpecialError which) {
  if (which == ErrSpecialMemory) {
    number_ = kMsgOutOfMemory;
    flags_ = FlagStatic | FlagMemory;
    text_.initializeWithBuffer(gOutOfMemoryText, sizeof gOutOfMemoryText, sizeof gOutOfMemoryText - 1);
  } else {
    flags_ = FlagStatic | FlagDummy;
  }
}

KoError::~KoError() = default;

const char* KoError::getErrorText() {
  if (flags_ & FlagMemory) return kOutOfMemory;
  return text_.getText();
}

KoStatus KoError::appendText(const char* text) {
  if (flags_ & FlagStatic) return KoStatusOk;  // shared by every thread: never changed
  flags_ |= FlagBusy;
  KoStatus status = text_.concat(text);
  flags_ &= ~FlagBusy;
  return status;
}

void KoError::setType(ErrorType type) {
  if (flags_ & FlagStatic) return;
  if (type == ErrTypeWarning)
    flags_ |= FlagWarning;
  else
    flags_ &= ~FlagWarning;
}

template <typename T>
KoError& KoError::put(const T& value) {
  if (flags_ & FlagStatic) return *this;
  if (!text_.hasFailed()) {
    flags_ |= FlagBusy;
    (void)text_.setParam(value);  // a failure sets the text's flag, read below
    flags_ &= ~FlagBusy;
  }
  return text_.hasFailed() ? KoErrorKeeper::getDummyError() : *this;
}

KoError& KoError::operator<<(const char* text) { return put(reinterpret_cast<const unsigned char*>(text)); }
KoError& KoError::operator<<(const unsigned char* text) { return put(text); }
KoError& KoError::operator<<(const KoSubString& part) { return put(part); }
KoError& KoError::operator<<(uint32_t value) { return put(value); }
KoError& KoError::operator<<(int32_t value) { return put(value); }
KoError& KoError::operator<<(unsigned long value) { return put(value); }
KoError& KoError::operator<<(long value) { return put(value); }
KoError& KoError::operator<<(unsigned long long value) { return put(value); }
KoError& KoError::operator<<(long long value) { return put(value); }

// --- KoErrorList ---

KoErrorList::KoErrorList(void* owner, uint16_t collectAll)
    : owner_(owner), listFlags_(collectAll ? uint32_t{FlagCollectAll} : 0u) {
  // Records keep the order in which they were reported.
  setOrderFlags(OrderFlagUnsorted | OrderFlagKeepAddOrder);
  setFlags(FlagOwnsElements);
  (void)setInitialSize(16);  // when this fails, the first add makes the slots
}

KoErrorList::~KoErrorList() {
  listFlags_ &= ~FlagMemoryPending;
  deleteContents();
}

KoError* KoErrorList::getMemoryError() { return &koStatics().memoryError; }

KoError* KoErrorList::getDummyError() { return &koStatics().dummyError; }

KoError* KoErrorList::allocError(uint16_t number, const char* text, ErrorType type, uint16_t, int32_t native) {
  KoError* record = new KoError(number, text, type, 0, native);
  if (record && record->hasFailed()) {  // the text could not be copied
    delete record;
    return nullptr;
  }
  return record;
}

KoError* KoErrorList::getFirstNode() {
  cursor_ = 0;
  return getNextNode();
}

KoError* KoErrorList::getNextNode() {
  uint32_t count = getCount();
  if (cursor_ < count) return recordAt(cursor_++);
  if (cursor_ == count && isMemoryErrorPending()) {
    ++cursor_;
    return getMemoryError();
  }
  return nullptr;
}

KoError* KoErrorList::getNodeAtPos(uint32_t pos) {
  cursor_ = pos;
  return getNextNode();
}

KoError* KoErrorList::getLastError() {
  if (isMemoryErrorPending()) return getMemoryError();
  return getCount() ? recordAt(getCount() - 1) : nullptr;
}

KoError* KoErrorList::removeFirstError() {
  if (isMemoryErrorPending()) {
    listFlags_ &= ~FlagMemoryPending;
    return getMemoryError();
  }
  if (!getCount()) return nullptr;
  KoError* record = recordAt(0);
  removeAtIndex(0);
  cursor_ = 0;
  return record;
}

KoError* KoErrorList::removeLastError() {
  if (isMemoryErrorPending()) {
    listFlags_ &= ~FlagMemoryPending;
    return getMemoryError();
  }
  if (!getCount()) return nullptr;
  KoError* record = recordAt(getCount() - 1);
  removeAtIndex(getCount() - 1);
  cursor_ = 0;
  return record;
}

ErrorsMix KoErrorList::getErrorsMix() const {
  bool errors = false, warnings = false;
  for (uint32_t i = 0; i < getCount(); ++i) (recordAt(i)->isWarning() ? warnings : errors) = true;
  if (errors && warnings) return ErrorsMixBoth;
  if (errors) return ErrorsMixErrorsOnly;
  return warnings ? ErrorsMixWarningsOnly : ErrorsMixNone;
}

bool KoErrorList::holdsError() const {
  for (uint32_t i = 0; i < getCount(); ++i)
    if (!recordAt(i)->isWarning()) return true;
  return false;
}

void KoErrorList::clearLast() {
  if (isMemoryErrorPending()) {
    listFlags_ &= ~FlagMemoryPending;
    return;
  }
  if (!getCount()) return;
  KoError* record = recordAt(getCount() - 1);
  removeAtIndex(getCount() - 1);
  if (!record->isStatic()) delete record;
}

KoStatus KoErrorList::concatErrors(KoString* out, unsigned char separator) {
  // Growing out may raise the memory error on this very list, which can drop its last
  // record: the walk goes by position and looks at the count each time.
  for (uint32_t i = 0;; ++i) {
    KoError* record;
    if (i < getCount())
      record = recordAt(i);
    else if (i == getCount() && isMemoryErrorPending())
      record = getMemoryError();
    else
      return KoStatusOk;
    const char* text = record->getErrorText();
    uint32_t before = out->getLength();
    if (i && out->concat(separator)) return KoStatusFailed;
    if (out->concat(reinterpret_cast<const unsigned char*>(text), static_cast<uint32_t>(std::strlen(text)))) {
      // No separator alone; deleting never allocates.
      if (i) (void)out->changeBytes(before, 1, reinterpret_cast<const unsigned char*>(""), 0);
      return KoStatusFailed;
    }
  }
}

void KoErrorList::setWarningAfterPos(uint32_t pos) {
  if (pos >= getCount()) return;
  for (uint32_t i = pos + 1; i < getCount(); ++i) recordAt(i)->setType(ErrTypeWarning);
}

void KoErrorList::appendTextStartingAtPos(const char* text, uint32_t pos) {
  for (uint32_t i = pos; i < getCount(); ++i)
    if (recordAt(i)->appendText(text)) return;  // out of memory: the rest would fail too
}

void KoErrorList::moveLastErrorToPos(uint32_t pos) {
  uint32_t count = getCount();
  if (!count || pos >= count) return;
  void** slots = getSlots();
  void* last = slots[count - 1];
  for (uint32_t i = count - 1; i > pos; --i) slots[i] = slots[i - 1];
  slots[pos] = last;
}

// --- KoErrorKeeper ---

KoStatus KoErrorKeeper::setErrorList(KoErrorList* list) {
  if (!list || list->slot_) return KoStatusFailed;
  auto** slot = reinterpret_cast<KoErrorList**>(mdsGetPerThreadDataAddress(PerThreadErrorList));
  if (!slot) return KoStatusFailed;
  list->previous_ = *slot;
  list->slot_ = slot;
  *slot = list;
  return KoStatusOk;
}

KoErrorList* KoErrorKeeper::giveUpErrorList() {
  KoThreadInfo* record = koFindThreadRecord();
  if (!record) return nullptr;
  auto* list = static_cast<KoErrorList*>(record->slots[PerThreadErrorList]);
  if (!list) return nullptr;
  record->slots[PerThreadErrorList] = list->previous_;
  list->previous_ = nullptr;
  list->slot_ = nullptr;
  return list;
}

KoErrorList* KoErrorKeeper::getCurrentList() { return currentList(); }

void* KoErrorKeeper::getOwnerOfList() {
  KoErrorList* list = currentList();
  return list ? list->owner_ : nullptr;
}

KoError& KoErrorKeeper::addError(KoError* record) {
  KoErrorList* list = currentList();
  if (!list) {  // nobody listens: the report is dropped
    if (record && !record->isStatic()) delete record;
    return libraryDummy();
  }
  KoError& dummy = *list->getDummyError();
  if (!record) return dummy;                // its allocation failed: the memory error is raised
  if (record->isStatic()) return dummy;     // special records are never stored
  if (!list->isCollectAll() && list->holdsError()) {  // the first error wins
    delete record;
    return dummy;
  }
  if (list->add(record)) {
    delete record;
    return dummy;
  }
  return *record;
}

void KoErrorKeeper::addMemoryError() {
  KoErrorList* list = currentList();
  if (!list) return;
  if (!list->isCollectAll() && !list->isMemoryErrorPending() && list->holdsError()) {
    // The memory error takes the place of the error in progress; a record that is growing
    // its text right now stays (it keeps what it has) and the memory error goes on top.
    KoError* last = list->recordAt(list->getCount() - 1);
    if (!(last->flags_ & KoError::FlagBusy)) list->clearLast();
  }
  list->listFlags_ |= KoErrorList::FlagMemoryPending;
}

KoError* KoErrorKeeper::getLastError() {
  KoErrorList* list = currentList();
  return list ? list->getLastError() : nullptr;
}

uint16_t KoErrorKeeper::getLastErrorNumber() {
  KoError* record = getLastError();
  return record ? record->getNumber() : 0;
}

int32_t KoErrorKeeper::getLastNativeError() {
  KoError* record = getLastError();
  return record ? record->getNativeError() : 0;
}

void KoErrorKeeper::setLastErrorType(ErrorType type) {
  if (KoError* record = getLastError()) record->setType(type);
}

KoError& KoErrorKeeper::appendTextToLastError(const char* text) {
  KoErrorList* list = currentList();
  if (!list) return libraryDummy();
  KoError* record = list->getLastError();
  if (!record || record->isStatic() || record->appendText(text)) return *list->getDummyError();
  record->text_.restartParams();
  return *record;
}

void KoErrorKeeper::clearLastError() {
  if (KoErrorList* list = currentList()) list->clearLast();
}

KoError& KoErrorKeeper::getDummyError() {
  KoErrorList* list = currentList();
  return list ? *list->getDummyError() : libraryDummy();
}

// --- The frame's call points ---

void koRecordMemoryError() { KoErrorKeeper::addMemoryError(); }

void koReleaseStaticErrorTexts() {
  koStatics().memoryError.text_.unInitialize();
  koStatics().dummyError.text_.unInitialize();
}
