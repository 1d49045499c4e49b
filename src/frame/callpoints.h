// Duties that the frame hands to components built on top of it. Each is called from
// exactly one place in the frame; the owning component supplies the body.
#ifndef KO_FRAME_CALLPOINTS_H
#define KO_FRAME_CALLPOINTS_H

// The allocator could not get memory: raise the memory error on the calling thread's list.
// Runs under the allocator lock and only looks the thread's record up: a thread that has
// none yet (its record is what failed to be made) has no list, and nothing is reported.
void koRecordMemoryError();
// Process detach: unload the ODBC installer library if the profile calls loaded it.
void koUnloadInstallerLibrary();
// Process detach: release the texts of the static error records.
void koReleaseStaticErrorTexts();

#endif
