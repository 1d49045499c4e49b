// The library entry, shared by both targets: the Win32 DllMain and the POSIX load/unload
// hooks forward the system's four reasons here.
#ifndef KO_FRAME_LIBMAIN_H
#define KO_FRAME_LIBMAIN_H

enum class KoEntryReason { ProcessAttach, ThreadAttach, ThreadDetach, ProcessDetach };

// Returns false when attach could not make the thread's record.
bool koLibraryEntry(void* module, KoEntryReason reason);

// The library's instance handle, kept by the platform at the first process attach (the
// message catalogue loads its strings through it).
void* koModuleHandle();

#endif
