// The payload inside the program file, copied out into one staging file per
// archive at the drive root of the Windows directory.
#ifndef WP32_PAYLOAD_STAGING_H
#define WP32_PAYLOAD_STAGING_H

#include <stdint.h>

#include "format/archive_format.h"
#include "platform/windows_services.h"

// Reads the trailer at the end of the program file and writes Resurs1.pac
// (and Resurs2.pac when there is a system archive) into stagingDir; when a
// staging file cannot be created there, stagingDir becomes the user's
// temporary folder and the file is written there. Sets
// singleArchive when there is no system archive, and archiveStaged for each
// staging file written completely. Ends the process (exit code 0) when the
// trailer's stubSize is 0.
void UnpackPayload();

// stagingDir followed by the staging file name of that archive kind.
void BuildStagingPath(char* path /* MAX_PATH bytes */, int archiveKind);

// Opens an existing file for reading, shared reading allowed.
HANDLE OpenForReading(LPCSTR path);

// Byte buffers of exactly the size asked for, contents not initialised; NULL
// when the memory cannot be had. None of 2 GiB or more: that is half of a
// 32-bit address space at best, and the allocator's own length arithmetic
// must not wrap.
inline uint8_t* AllocateBuffer(DWORD size) {
    return size > MAX_BUFFER_SIZE ? NULL : (uint8_t*)SysAllocStringByteLen(NULL, size);
}
inline void FreeBuffer(uint8_t* buffer) { SysFreeString((BSTR)buffer); }

// Whether the next size bytes of file could be read into buffer.
BOOL ReadInto(HANDLE file, void* buffer, DWORD size);

// Creates path for writing, replacing any file of that name.
HANDLE CreateNewFile(LPCSTR path);

// Whether all size bytes of data could be written to file.
BOOL WriteAll(HANDLE file, const void* data, DWORD size);

// Closes a file made by CreateNewFile (nothing when file is
// INVALID_HANDLE_VALUE) and deletes it again unless complete. Whether the
// file was there and complete.
BOOL CloseNewFile(HANDLE file, LPCSTR path, BOOL complete);

// Creates path (replacing any file of that name) holding exactly size bytes
// of data. A file that cannot be written completely is deleted again.
BOOL WriteNewFile(LPCSTR path, const void* data, DWORD size);

#endif
