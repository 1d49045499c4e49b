// Internal calls of the frame that have no public header: raising the memory error (the
// allocator and the core's classes call it when memory runs out), releasing the static
// error texts at process detach, and the detach hooks through which layers above the
// frame take part in process detach without the frame calling up into them.
#ifndef KO_FRAME_CALLPOINTS_H
#define KO_FRAME_CALLPOINTS_H

// Memory could not be had: raise the memory error on the calling thread's list. Called by
// the allocator (under its lock) and by the core's classes whose new or growth failed; it
// only looks the thread's record up: a thread that has none yet (its record is what failed
// to be made) has no list, and nothing is reported.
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
