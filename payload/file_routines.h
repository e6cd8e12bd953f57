// Files and memory as both extraction passes and the staging use them:
// whole reads and writes, new files that are deleted again unless complete,
// and byte buffers of exactly the size asked for.
#ifndef WP32_PAYLOAD_FILE_ROUTINES_H
#define WP32_PAYLOAD_FILE_ROUTINES_H

#include <stdint.h>

#include "format/archive_format.h"
#include "platform/windows_services.h"

// Opens an existing file for reading, shared reading allowed.
HANDLE OpenForReading(LPCWSTR path);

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
HANDLE CreateNewFile(LPCWSTR path);

// Whether all size bytes of data could be written to file.
BOOL WriteAll(HANDLE file, const void* data, DWORD size);

// Closes a file made by CreateNewFile (nothing when file is
// INVALID_HANDLE_VALUE) and deletes it again unless complete. Whether the
// file was there and complete.
BOOL CloseNewFile(HANDLE file, LPCWSTR path, BOOL complete);

// Creates path (replacing any file of that name) holding exactly size bytes
// of data. A file that cannot be written completely is deleted again.
BOOL WriteNewFile(LPCWSTR path, const void* data, DWORD size);

#endif
