// The library entry: what happens when the library is loaded and unloaded and when
// threads come and go.
#include "frame/libmain.h"

#include "frame/callpoints.h"
#include "frame/mdsint.h"
#include "frame/ramint.h"
#include "frame/statics.h"
#include "platform/platform.h"

void* koModuleHandle() { return platform::moduleHandle(); }

static bool processAttach(void* module) {
  koBuildStatics();
  ram::koRamReadSettings();
  platform::setAnsiCtypeLocale();
  for (void*& slot : gPerTaskData) slot = nullptr;
  platform::keepModuleHandle(module);
  return koTakeThreadRecord(platform::currentThreadId()) != nullptr;
}

static void processDetach() {
  koRunDetachHooks();
  // 1 marks a settings object still being made: nothing to destroy.
  void* semaphoreInfo = gPerTaskData[PerTaskSemaphoreInfo];
  gPerTaskData[PerTaskSemaphoreInfo] = nullptr;
  if (reinterpret_cast<uintptr_t>(semaphoreInfo) > 1) delete static_cast<KoObject*>(semaphoreInfo);
  koReleaseStaticErrorTexts();
  koDestroyThreadRecords();
  ram::koRamProcessDetach();
  koShutDownStatics();
}

bool koLibraryEntry(void* module, KoEntryReason reason) {
  switch (reason) {
    case KoEntryReason::ProcessAttach:
      return processAttach(module);
    case KoEntryReason::ThreadAttach:
      return koTakeThreadRecord(platform::currentThreadId()) != nullptr;
    case KoEntryReason::ThreadDetach:
      ram::koRamThreadDetach();
      koReleaseThreadRecord();
      return true;
    case KoEntryReason::ProcessDetach:
      processDetach();
      return true;
  }
  return true;
}
