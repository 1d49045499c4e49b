// Duties that the frame hands to components built on top of it. Each is called from
// exactly one place in the frame; the owning component supplies the body, or registers it.
#ifndef KO_FRAME_CALLPOINTS_H
#define KO_FRAME_CALLPOINTS_H

// The allocator could not get memory: raise the memory error on the calling thread's list.
// Runs under the allocator lock and only looks the thread's record up: a thread that has
// none yet (its record is what failed to be made) has no list, and nothing is reported.
void koRecordMemoryError();
// Process detach: release the texts of the static error records.
void koReleaseStaticErrorTexts();

// Work of a component for process detach (the profile calls unload the ODBC installer
// library). The component keeps the hook in static storage and registers it when there
// is work to do; registering a listed hook again changes nothing. Nothing is allocated:
// the list runs through the hooks themselves.
struct KoDetachHook {
  void (*run)();
  KoDetachHook* next = nullptr;
  bool listed = false;
};
// Lists hook, under the statics' lock.
void koAddDetachHook(KoDetachHook* hook);
// Process detach, first of all: runs the listed hooks, the last registered first, and
// empties the list (a later attach registers again).
void koRunDetachHooks();

#endif
