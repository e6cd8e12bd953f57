// What both extraction passes do around each entry: its table read, its
// target path and folders, and what follows once its file was or was not
// written.
#ifndef WP32_PAYLOAD_ENTRY_TARGET_H
#define WP32_PAYLOAD_ENTRY_TARGET_H

#include "context/texts.h"
#include "platform/windows_services.h"

// "Can't write " followed by a target path, in characters: folder and name
// may both be 259 characters long, since the limit of 255 characters for a target path is
// tested, not assumed.
#define ENTRY_MESSAGE_SIZE (CANT_WRITE_TEXT_LENGTH + 259 + 259 + 1)

// Reads length bytes of archiveFile into table (length + 1 bytes) and ends
// them with a zero byte. FALSE when the file ends first or the bytes hold a
// zero byte, which would hide the entries behind it.
BOOL ReadTable(char* table, DWORD length);

// destinationDir, or systemDir for the system archive.
LPCWSTR TargetFolder();

// Writes "Can't write " followed by the entry's target path (the target
// folder and the name in UTF-16, converted from codePage with flags) into
// message (ENTRY_MESSAGE_SIZE characters). The name inside message, or NULL
// when it has no UTF-16 form or the entry-name rule refuses it: the entry is
// damaged. The target path starts at message + CANT_WRITE_TEXT_LENGTH.
WCHAR* EntryTarget(WCHAR* message, const char* name, UINT codePage, DWORD flags);

// Creates the folders of the entry name namePart (inside message, as
// EntryTarget left it) in the target folder: every prefix of the target path
// that ends before a separator of namePart. FALSE, and nothing created, when
// the path is longer than a target path may be.
BOOL PrepareEntryTarget(WCHAR* message, WCHAR* namePart);

// After an entry's file was or was not written (message as EntryTarget
// left it): registers a written system entry; reports an unwritten one.
// FALSE when the target folder takes no file at all, which ends the pass.
BOOL FinishEntry(WCHAR* message, const WCHAR* namePart, BOOL written);

#endif
