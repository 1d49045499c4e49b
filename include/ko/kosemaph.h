// Locks created on first use. A caller keeps a KoSemaphore pointer (its handle variable) and
// brackets shared work with koSemaphoreEnter / koSemaphoreExit; each lock is a platform
// semaphore or a spin lock, as KO_SEMCONTROL, KO_SPIN_COUNT and KO_SPIN_SLEEP ask.
//
// Threads: made to be shared: any thread may enter and exit through one handle variable, and
// the first to enter creates the lock. KoSemaphoreInfo is the process's, built on first use.
#ifndef KO_KOSEMAPH_H
#define KO_KOSEMAPH_H

#include <atomic>

#include "ko/koarray.h"

class KoSemaphore;
class KoSemaphoreInfo;

// Reserved values of a handle variable; any other value points to a live lock.
enum : uintptr_t {
  KoSemaphoreNone = 0,       // no lock yet: the next enter creates one
  KoSemaphoreCreating = 1,   // another thread is creating it: enter waits
  KoSemaphoreDestroyed = 2,  // destroyed: the next enter creates it again
};
inline KoSemaphore* koSemaphoreHandle(uintptr_t reserved) { return reinterpret_cast<KoSemaphore*>(reserved); }

// Creates the lock on first use (0 or 2 in the handle) and acquires it, waiting while
// another thread holds it or is creating it. KoStatusFailed, with the memory error raised,
// when no lock could be made: the handle keeps its value and nothing is locked.
KO_API KoStatus koSemaphoreEnter(KoSemaphore** handle);
// Releases the lock when the calling thread holds it; a stray exit does nothing.
KO_API void koSemaphoreExit(KoSemaphore** handle);
// Destroys the live lock in the handle (its holder may do so; no other thread may be
// waiting for it) and leaves 2 in the handle when the lock was made from 2, else 0.
// Reserved values stay as they are. An object that keeps a handle made from 2 calls this
// in its destructor, so that the lock never writes 2 into the object once it is gone.
KO_API void koSemaphoreDestroy(KoSemaphore** handle);

// Gives up the processor for milliseconds; 0 gives up only the rest of the time slice.
KO_API void koThreadYield(uint32_t milliseconds);

// The task's list of live locks, guarded by a lock word of its own that is only ever held
// for a few instructions. Destructors of removed locks run after the word is released,
// since a lock's destructor takes the word itself.
class KO_API SemArray : public KoArray {
 public:
  SemArray() = default;
  ~SemArray() override;

  KoStatus add(KoObject* obj);
  KoStatus addAtIndex(KoObject* obj, uint32_t index);
  // Deletes every element, from the last to the first.
  void deleteContents();
  void deleteAtIndex(uint32_t index);
  // Index out of range: nothing happens (another thread may have shrunk the array).
  void removeAtIndex(uint32_t index);
  uint32_t getCount();
  // Null for an index out of range.
  KoObject* getAt(uint32_t index);
  // Removes obj itself, wherever it stands now; 1 when it was listed.
  uint16_t removeObject(const KoObject* obj);
  // Removes and returns the last element; null when the array is empty.
  KoObject* removeLast();

 protected:
  void GetSemaphore();
  void FreeSemaphore();

 private:
  friend class KoSemaphoreInfo;
  volatile uint32_t lockWord_ = 0;
};

// The lock settings of the task, read from the environment once, and its list of live
// locks. One lives in per-task slot 11 from the first lock of the task until process
// detach (or releaseTaskInfo); destroying it destroys every lock still listed.
class KO_API KoSemaphoreInfo : public KoObject {
 public:
  enum : uint32_t {
    ControlBudgetMask = 0xFF,      // platform semaphores per task; 0: no limit
    ControlShowBoxes = 0x10000,    // diagnostic boxes at set-up, creation and freeing
    ControlNeverSemaphore = 0x80000  // every lock is a spin lock
  };
  static constexpr uint32_t kDefaultSpinCount = 25;
  static constexpr uint32_t kDefaultSpinSleep = 0;

  KoSemaphoreInfo() = default;
  ~KoSemaphoreInfo() override;

  // The task's info, made and initialised on first use; null when it cannot be allocated.
  // Threads that meet another's creation in progress wait for it.
  static KoSemaphoreInfo* getTaskInfo();
  // Destroys the task's info and all its locks; the next lock reads the environment again.
  // For hosts that change the settings, and tests; no lock of the task may be in use.
  static void releaseTaskInfo();

  // Reads the three variables (once; later calls change nothing). A value that is not a
  // non-negative decimal number counts as unset.
  void initialize();

  uint32_t getSpinSleep() const { return spinSleep_; }
  uint32_t getSpinCount() const { return spinCount_; }
  uint32_t getControl() const { return control_; }
  uint32_t isInitialised() const { return initialised_.load(std::memory_order_acquire); }
  // Platform semaphores that may still be made under the budget.
  uint32_t getBudget();
  SemArray& getLocks() { return locks_; }

 private:
  friend class KoSemaphore;
  // Stores the settings unless already initialised; true for the call that stored them.
  bool readSettings();
  void showSettings() const;
  // Decides the kind of a new lock: true for a platform semaphore; *tookUnit when that
  // used up a unit of the budget, which giveBackUnit returns.
  bool chooseSemaphore(bool* tookUnit);
  void giveBackUnit();

  uint32_t spinSleep_ = kDefaultSpinSleep;
  uint32_t spinCount_ = kDefaultSpinCount;
  uint32_t budget_ = 0;
  uint32_t control_ = 0;
  std::atomic<uint32_t> initialised_{0};
  SemArray locks_;
};

// One lock: a platform semaphore (maximum count 1) or a spin lock on one word. Made by
// koSemaphoreEnter; the constructor creates it (isMade tells whether that worked).
class KO_API KoSemaphore : public KoObject {
 public:
  enum : uint32_t { KindSpinLock = 0, KindSemaphore = 1 };

  // previous is the handle's value before creation (0 or 2); a lock made from 2 remembers
  // the handle and writes 2 back into it when destroyed.
  KoSemaphore(KoSemaphore** handle, KoSemaphore* previous);
  ~KoSemaphore() override;
  KoSemaphore(const KoSemaphore&) = delete;
  KoSemaphore& operator=(const KoSemaphore&) = delete;

  // Fetches the task's info, chooses the kind, makes the semaphore and lists the lock.
  KoStatus bosSemaphoreAlloc();
  // Closes the semaphore, returns its budget unit and takes the lock off the list (once).
  void bosSemaphoreFree();
  // Spins on the lock word, spin count attempts a round, yielding spin sleep between rounds.
  void bosSpinLock();

  // Waits for the lock and records the calling thread as its owner.
  void acquire();
  // Releases the lock when the calling thread owns it; false (nothing changes) otherwise.
  bool release();

  bool isMade() const { return made_; }
  uint32_t getKind() const { return kind_; }
  uint32_t getOwner() const { return owner_.load(std::memory_order_relaxed); }
  KoSemaphoreInfo* getInfo() const { return info_; }
  KoSemaphore** getRememberedHandle() const { return handle_; }

 private:
  std::atomic<uint32_t> owner_{0};
  uint32_t kind_ = KindSpinLock;
  void* semaphore_ = nullptr;
  volatile uint32_t spinWord_ = 0;
  KoSemaphore** handle_ = nullptr;
  KoSemaphoreInfo* info_ = nullptr;
  bool tookUnit_ = false;
  bool made_ = false;
};

#endif
