// Extraction of one staged archive into its target folder.
#ifndef WP32_PAYLOAD_EXTRACTION_H
#define WP32_PAYLOAD_EXTRACTION_H

// Opens the staging file of currentArchive, checks its header, loads its
// entry table into entryTable and runs ExtractEntries. A staging file that
// this run did not write completely is never opened.
void ExtractArchive();

// Writes every entry of entryTable, in table order, into the target folder
// (destinationDir, or systemDir for the system archive, where each file is
// also registered), then closes archiveFile and deletes the staging file.
// A damaged block ends the pass early; the staging file then stays.
void ExtractEntries();

// Creates the folders of an entry name inside the target folder: every
// prefix of path that ends before a separator of namePart (the entry name
// inside path).
void CreateEntryFolders(char* path, char* namePart);

#endif
