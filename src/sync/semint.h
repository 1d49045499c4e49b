// What the lock layer's files share: atomic access to handle variables and the info slot,
// and the texts of the diagnostic boxes.
#ifndef KO_SYNC_SEMINT_H
#define KO_SYNC_SEMINT_H

#include <cstdint>

#include "ko/kosemaph.h"

namespace sem {

// A handle variable is the caller's plain pointer, read and written by every thread that
// uses the lock: every access goes through these atomics.
inline KoSemaphore* loadHandle(KoSemaphore* const* handle) { return __atomic_load_n(handle, __ATOMIC_ACQUIRE); }
inline void storeHandle(KoSemaphore** handle, KoSemaphore* value) { __atomic_store_n(handle, value, __ATOMIC_RELEASE); }
// True when the handle held expected and now holds value.
inline bool swapHandleIf(KoSemaphore** handle, KoSemaphore* expected, KoSemaphore* value) {
  return __atomic_compare_exchange_n(handle, &expected, value, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}
inline bool isReserved(const KoSemaphore* value) {
  return reinterpret_cast<uintptr_t>(value) <= KoSemaphoreDestroyed;
}

// The texts of the diagnostic boxes. They are not catalogue messages: they belong to this
// layer alone. Titles fit 80 bytes, labels 40.
constexpr const char* kSetUpTitle = "Kestrel Lock Settings";     // 1525
constexpr const char* kCreatedTitle = "Kestrel Lock Created";    // 1526
constexpr const char* kFreedTitle = "Kestrel Lock Freed";        // 1538
constexpr const char* kLabelSpinOnly = "Spin locks only";        // 1527
constexpr const char* kLabelSemaphore = "Platform semaphore";    // 1528
constexpr const char* kTextYes = "Yes";                          // 1529
constexpr const char* kTextNo = "No";                            // 1530
constexpr const char* kLabelBudget = "Semaphore budget";         // 1531
constexpr const char* kLabelSpinCount = "Spin count";            // 1532
constexpr const char* kLabelSpinSleep = "Spin sleep (ms)";       // 1533

// Shows a box of the given title with printf-style text.
void showBox(const char* title, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace sem

#endif
