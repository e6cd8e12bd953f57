// Extraction of one staged archive into its target folder.
#ifndef WP32_PAYLOAD_EXTRACTION_H
#define WP32_PAYLOAD_EXTRACTION_H

#include "platform/windows_services.h"

// Opens the staging file of currentArchive, checks its header, loads its
// entry table into entryTable and runs ExtractEntries. A staging file that
// this run did not write completely is never opened.
void ExtractArchive();

// Writes every entry of entryTable, in table order, into the target folder
// (destinationDir, or systemDir for the system archive, where each file is
// also registered). TRUE when the staging file is to go: a complete pass,
// or an entry too large for memory. A damaged block ends the pass early;
// the staging file then stays.
BOOL ExtractEntries();

// Reads length bytes of archiveFile into table (length + 1 bytes) and ends
// them with a zero byte. FALSE when the file ends first or the bytes hold a
// zero byte, which would hide the entries behind it.
BOOL ReadTable(char* table, DWORD length);

// destinationDir, or systemDir for the system archive.
LPCSTR TargetFolder();

// Writes "Can't write " followed by the entry's target path (the target
// folder and name) into message (12 + 259 + 259 + 1 bytes), and creates the
// entry's folders. The name inside message, or NULL when the path is longer
// than a target path may be.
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
