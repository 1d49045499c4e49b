// Duties that the frame hands to components built on top of it. Each is called from
// exactly one place in the frame; the owning component supplies the body.
#ifndef KO_FRAME_CALLPOINTS_H
#define KO_FRAME_CALLPOINTS_H

// The allocator could not get memory: raise the memory error on the calling thread's list.
void koRecordMemoryError();
// Process detach: unload the ODBC installer library if the profile calls loaded it.
void koUnloadInstallerLibrary();
// Process detach: release the texts of the static error records.
void koReleaseStaticErrorTexts();

#endif
