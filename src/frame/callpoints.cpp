// Bodies of the frame's call points until their owning components exist: error lists
// (memory error, static records) and the profile calls (installer library) are not built
// yet, so there is nothing to record or release.
#include "frame/callpoints.h"

void koRecordMemoryError() {}
void koUnloadInstallerLibrary() {}
void koReleaseStaticErrorTexts() {}
