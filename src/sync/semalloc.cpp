// Creating locks: the task's settings object, made once and race-free in per-task slot 11,
// the settings read from the environment, the semaphore budget, and the diagnostic boxes.
#include <cstdarg>
#include <cstdio>

#include "ko/bos.h"
#include "ko/mds.h"
#include "platform/platform.h"
#include "sync/semint.h"

namespace {

void* const kInfoCreating = reinterpret_cast<void*>(uintptr_t{1});

// A setting is a non-negative decimal number: blanks around it, an optional plus sign, and
// nothing but digits. Anything else - a minus sign, no digits, other characters after the
// digits ("10x"), more than a signed 32-bit number holds - counts as unset: a negative
// sleep would otherwise become a wait of 49 days, a negative control value would set every
// bit, and "10x" is no number of milliseconds.
uint32_t readSetting(const char* name, uint32_t fallback) {
  const char* p = bosGetEnv(name);
  if (!p) return fallback;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '+') ++p;
  if (*p < '0' || *p > '9') return fallback;
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint32_t>(*p - '0');
    if (value > 0x7FFFFFFFu) return fallback;
  }
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p) return fallback;
  return static_cast<uint32_t>(value);
}

}  // namespace

void sem::showBox(const char* title, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  platform::messageBox(title, text);
}

KoSemaphoreInfo* KoSemaphoreInfo::getTaskInfo() {
  void** slot = mdsGetPerTaskDataAddress(PerTaskSemaphoreInfo);
  for (;;) {
    void* current = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (reinterpret_cast<uintptr_t>(current) > 1) return static_cast<KoSemaphoreInfo*>(current);
    if (current == kInfoCreating) {
      koThreadYield(0);  // another thread is making it; it publishes it or gives up
      continue;
    }
    void* expected = nullptr;
    if (!__atomic_compare_exchange_n(slot, &expected, kInfoCreating, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      continue;
    KoSemaphoreInfo* info = new KoSemaphoreInfo;
    bool stored = info && info->readSettings();
    // Null when it could not be made: a waiter then tries to make it itself.
    __atomic_store_n(slot, static_cast<void*>(info), __ATOMIC_RELEASE);
    // The box waits for the user; the others must not wait with it.
    if (stored) info->showSettings();
    return info;
  }
}

void KoSemaphoreInfo::initialize() {
  if (readSettings()) showSettings();
}

bool KoSemaphoreInfo::readSettings() {
  if (isInitialised()) return false;
  uint32_t count = readSetting("KO_SPIN_COUNT", kDefaultSpinCount);
  uint32_t sleep = readSetting("KO_SPIN_SLEEP", kDefaultSpinSleep);
  uint32_t control = readSetting("KO_SEMCONTROL", 0);
  // Under the word: a second initialisation must not refill a budget already in use.
  locks_.GetSemaphore();
  bool first = !initialised_.load(std::memory_order_relaxed);
  if (first) {
    spinCount_ = count;
    spinSleep_ = sleep;
    control_ = control;
    budget_ = control & ControlBudgetMask;
    initialised_.store(1, std::memory_order_release);
  }
  locks_.FreeSemaphore();
  return first;
}

void KoSemaphoreInfo::showSettings() const {
  if (!(control_ & ControlShowBoxes)) return;
  sem::showBox(sem::kSetUpTitle, "%s: %s\r\n%s: %d\r\n%s: %d\r\n%s: %d\r\n", sem::kLabelSpinOnly,
               (control_ & ControlNeverSemaphore) ? sem::kTextYes : sem::kTextNo, sem::kLabelBudget,
               static_cast<int>(control_ & ControlBudgetMask), sem::kLabelSpinCount,
               static_cast<int>(spinCount_ ? spinCount_ : 1), sem::kLabelSpinSleep, static_cast<int>(spinSleep_));
}

uint32_t KoSemaphoreInfo::getBudget() {
  locks_.GetSemaphore();
  uint32_t budget = budget_;
  locks_.FreeSemaphore();
  return budget;
}

bool KoSemaphoreInfo::chooseSemaphore(bool* tookUnit) {
  *tookUnit = false;
  if (control_ & ControlNeverSemaphore) return false;
  if (!(control_ & ControlBudgetMask)) return true;
  // Check and take in one bracket: two threads must not both take the last unit.
  locks_.GetSemaphore();
  bool granted = budget_ > 0;
  if (granted) --budget_;
  locks_.FreeSemaphore();
  *tookUnit = granted;
  return granted;
}

KoStatus KoSemaphore::bosSemaphoreAlloc() {
  if (made_) return KoStatusOk;
  KoSemaphoreInfo* info = KoSemaphoreInfo::getTaskInfo();
  if (!info) return KoStatusFailed;
  bool tookUnit = false;
  void* semaphore = info->chooseSemaphore(&tookUnit) ? platform::semaphoreCreate(1, 1) : nullptr;
  if (!semaphore && tookUnit) {  // the system gave none: a spin lock, and the unit goes back
    info->giveBackUnit();
    tookUnit = false;
  }
  info_ = info;
  semaphore_ = semaphore;
  kind_ = semaphore ? KindSemaphore : KindSpinLock;
  spinWord_ = 0;
  tookUnit_ = tookUnit;
  if (info->locks_.add(this)) {
    if (semaphore_) platform::semaphoreClose(semaphore_);
    semaphore_ = nullptr;
    if (tookUnit_) info->giveBackUnit();
    tookUnit_ = false;
    return KoStatusFailed;
  }
  made_ = true;
  if (info->control_ & KoSemaphoreInfo::ControlShowBoxes)
    sem::showBox(sem::kCreatedTitle, "%s: %s\r\n", sem::kLabelSemaphore,
                 kind_ == KindSemaphore ? sem::kTextYes : sem::kTextNo);
  return KoStatusOk;
}
