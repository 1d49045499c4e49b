// Freeing locks: a lock gives back its semaphore and budget unit and leaves the task's
// list; the task's settings object takes every remaining lock with it.
#include <cstdio>

#include "ko/mds.h"
#include "ko/ram.h"
#include "platform/platform.h"
#include "sync/semint.h"

void KoSemaphoreInfo::giveBackUnit() {
  locks_.GetSemaphore();
  ++budget_;
  locks_.FreeSemaphore();
}

void KoSemaphore::bosSemaphoreFree() {
  if (!made_) return;
  made_ = false;
  if (info_->control_ & KoSemaphoreInfo::ControlShowBoxes) {
    char line[48];
    std::snprintf(line, sizeof line, "%s:\n", kind_ == KindSemaphore ? sem::kTextYes : sem::kTextNo);
    sem::showBox(sem::kFreedTitle, "%s: %s\n", sem::kLabelSemaphore, line);
  }
  if (semaphore_) {
    platform::semaphoreClose(semaphore_);
    semaphore_ = nullptr;
  }
  if (tookUnit_) {
    info_->giveBackUnit();
    tookUnit_ = false;
  }
  // By identity, in one bracket: an index found earlier may name another lock by now.
  info_->locks_.removeObject(this);
}

KoSemaphoreInfo::~KoSemaphoreInfo() {
  // Nobody uses the info any more, but at process exit a thread killed inside a bracket
  // leaves the word held for ever: give a live holder a moment, then take the word over.
  for (uint32_t round = 0; round < 64 && !bosMemLock(&locks_.lockWord_); ++round) koThreadYield(round < 16 ? 0 : 1);
  bosMemUnLock(&locks_.lockWord_);
  locks_.deleteContents();  // last to first, each destructor run outside the word
}

void KoSemaphoreInfo::releaseTaskInfo() {
  void** slot = mdsGetPerTaskDataAddress(PerTaskSemaphoreInfo);
  for (;;) {
    void* current = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (reinterpret_cast<uintptr_t>(current) == 1) {  // still being made: let it finish
      koThreadYield(0);
      continue;
    }
    if (__atomic_compare_exchange_n(slot, &current, nullptr, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      delete static_cast<KoSemaphoreInfo*>(current);
      return;
    }
  }
}
