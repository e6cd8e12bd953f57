// The payload inside the program file, copied out into one staging file per
// archive at the drive root of the Windows directory.
#ifndef WP32_PAYLOAD_STAGING_H
#define WP32_PAYLOAD_STAGING_H

#include "platform/windows_services.h"

// Reads the trailer at the end of the program file and writes Resurs1.pac
// (and Resurs2.pac when there is a system archive) into stagingDir; when a
// staging file cannot be created there, stagingDir becomes the user's
// temporary folder and the file is written there. Sets
// singleArchive when there is no system archive, and archiveStaged for each
// staging file written completely. Ends the process (exit code 2) when the
// trailer's stubSize is 0.
void UnpackPayload();

// stagingDir followed by the staging file name of that archive kind.
void BuildStagingPath(WCHAR* path /* MAX_PATH characters */, int archiveKind);

#endif
