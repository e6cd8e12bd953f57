// Extraction of one staged archive into its target folder, by the pass of
// its kind (block or solid).
#ifndef WP32_PAYLOAD_EXTRACTION_H
#define WP32_PAYLOAD_EXTRACTION_H

#include "platform/windows_services.h"

// Opens the staging file of currentArchive, checks its header and runs the
// pass its magic names: for a block archive, loads its entry table into
// entryTable and runs ExtractEntries; for a solid one, ExtractSolidArchive.
// A staging file that this run did not write completely is never opened;
// one whose pass completed is deleted.
void ExtractArchive();

#endif
