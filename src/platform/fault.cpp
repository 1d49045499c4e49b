/*
 * Holds the test hooks' shared state, where the koTest* functions arm it and memoryFaultHit,
 * ioFaultHit, messageBoxDiverted and ioFaultPartialBytes consume it. A countdown of 0 means
 * unarmed, and each checked request counts it down atomically so that the nth one fails. In
 * persistent mode the countdown stays at 1, so that request and every later one fail. A fired flag
 * records that the fault was injected.
 */
#include "platform/fault.h"

#include "ko/testhooks.h"
#include "platform/platform.h"

namespace platform {

std::atomic<uint32_t> gMemoryFaultCountdown{0};
std::atomic<uint32_t> gForcedLargestFree{0xFFFFFFFFu};

std::atomic<uint32_t> gIoFaultCountdown{0};
std::atomic<int32_t> gOpenFiles{0};
std::atomic<int32_t> gHeapBlocks{0};
std::atomic<bool> gFailSemaphores{false};

namespace {
std::atomic<bool> gPersistent{false};
std::atomic<bool> gFired{false};
std::atomic<uint32_t> gIoKinds{0};
std::atomic<bool> gIoPartial{false};
std::atomic<bool> gIoPersistent{false};
std::atomic<bool> gIoFired{false};
std::atomic<KoTestBoxSink> gBoxSink{nullptr};
}  // namespace

bool memoryFaultHit() {
  uint32_t left = gMemoryFaultCountdown.load(std::memory_order_relaxed);
  // compare_exchange_weak reloads left when another thread moved the countdown, so the loop
  // retries on the fresh value. Example: nth 3 gives false at 3→2, false at 2→1, then true at 1→0.
  while (left != 0) {
    if (left == 1) {
      // Persistent leaves the countdown at 1, so every following request also fails.
      if (gPersistent.load(std::memory_order_relaxed)) {
        gFired.store(true, std::memory_order_relaxed);
        return true;
      }
      if (gMemoryFaultCountdown.compare_exchange_weak(left, 0, std::memory_order_relaxed)) {
        gFired.store(true, std::memory_order_relaxed);
        return true;
      }
    } else if (gMemoryFaultCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return false;
    }
  }
  return false;
}

bool ioFaultHit(IoFaultKind kind) {
  // Kinds not armed neither fail nor consume the countdown.
  if (!(gIoKinds.load(std::memory_order_relaxed) & kind)) return false;
  uint32_t left = gIoFaultCountdown.load(std::memory_order_relaxed);
  while (left != 0) {
    if (left == 1) {
      if (gIoPersistent.load(std::memory_order_relaxed) ||
          gIoFaultCountdown.compare_exchange_weak(left, 0, std::memory_order_relaxed)) {
        gIoFired.store(true, std::memory_order_relaxed);
        return true;
      }
    } else if (gIoFaultCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return false;
    }
  }
  return false;
}

bool messageBoxDiverted(const char* title, const char* text) {
  // Acquire pairs with the release store in koTestDivertMessageBoxes, so a sink stored there is
  // seen whole.
  KoTestBoxSink sink = gBoxSink.load(std::memory_order_acquire);
  if (!sink) return false;
  sink(title, text);
  return true;
}

// For example, count 7 gives 3 bytes written before the failure.
uint32_t ioFaultPartialBytes(uint32_t count) { return gIoPartial.load(std::memory_order_relaxed) ? count / 2 : 0; }

}  // namespace platform

void koTestFailMemory(uint32_t nth, bool persistent) {
  platform::gPersistent.store(persistent, std::memory_order_relaxed);
  platform::gFired.store(false, std::memory_order_relaxed);
  // Stored last: nth 0 disarms the hook, and a nonzero nth starts the count with the flags already
  // set in this thread.
  platform::gMemoryFaultCountdown.store(nth, std::memory_order_relaxed);
}

bool koTestMemoryFaultFired() { return platform::gFired.load(std::memory_order_relaxed); }

void koTestSetLargestFree(uint32_t bytes) { platform::gForcedLargestFree.store(bytes, std::memory_order_relaxed); }

void koTestFailIo(uint32_t kinds, uint32_t nth, bool persistent) {
  // Zeroed first so the hook is unarmed while its kinds and flags change; nth is stored last.
  platform::gIoFaultCountdown.store(0, std::memory_order_relaxed);
  // Only the three operation kinds are counted; the partial bit is kept apart as a write mode.
  platform::gIoKinds.store(kinds & (KoTestIoOpen | KoTestIoRead | KoTestIoWrite), std::memory_order_relaxed);
  platform::gIoPartial.store((kinds & KoTestIoPartial) != 0, std::memory_order_relaxed);
  platform::gIoPersistent.store(persistent, std::memory_order_relaxed);
  platform::gIoFired.store(false, std::memory_order_relaxed);
  platform::gIoFaultCountdown.store(nth, std::memory_order_relaxed);
}

bool koTestIoFaultFired() { return platform::gIoFired.load(std::memory_order_relaxed); }

int32_t koTestOpenFiles() { return platform::gOpenFiles.load(std::memory_order_relaxed); }

bool koTestSetEnv(const char* name, const char* value) { return platform::setEnv(name, value); }

bool koTestQueueKey(uint32_t virtualKey) { return platform::postKeyDown(virtualKey); }

void koTestFailSemaphoreCreation(bool fail) { platform::gFailSemaphores.store(fail, std::memory_order_relaxed); }

void koTestDivertMessageBoxes(KoTestBoxSink sink) { platform::gBoxSink.store(sink, std::memory_order_release); }
