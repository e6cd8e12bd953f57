// What both extraction passes do around each entry: its table read, its
// target path and folders, and what follows once its file was or was not
// written.
#ifndef WP32_PAYLOAD_ENTRY_TARGET_H
#define WP32_PAYLOAD_ENTRY_TARGET_H

#include "context/texts.h"
#include "platform/windows_services.h"

// "Can't write " followed by a target path: folder and name may both be 259
// characters long, since the limit of 255 characters for a target path is
// tested, not assumed.
#define ENTRY_MESSAGE_SIZE (CANT_WRITE_TEXT_LENGTH + 259 + 259 + 1)

// Reads length bytes of archiveFile into table (length + 1 bytes) and ends
// them with a zero byte. FALSE when the file ends first or the bytes hold a
// zero byte, which would hide the entries behind it.
BOOL ReadTable(char* table, DWORD length);

// destinationDir, or systemDir for the system archive.
LPCSTR TargetFolder();

// Writes "Can't write " followed by the entry's target path (the target
// folder and name) into message (ENTRY_MESSAGE_SIZE bytes), and creates the
// entry's folders. The name inside message, or NULL when the path is longer
// than a target path may be. The target path starts at
// message + CANT_WRITE_TEXT_LENGTH.
char* BuildEntryTarget(char* message, const char* name);

// After an entry's file was or was not written (message as BuildEntryTarget
// left it): registers a written system entry; reports an unwritten one.
// FALSE when the target folder takes no file at all, which ends the pass.
BOOL FinishEntry(char* message, const char* name, BOOL written);

// Creates the folders of an entry name inside the target folder: every
// prefix of path that ends before a separator of namePart (the entry name
// inside path).
void CreateEntryFolders(char* path, char* namePart);

#endif
