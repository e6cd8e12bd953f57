// Extraction of one staged archive into its target folder, by the pass of
// its kind (block or solid).
#ifndef WP32_PAYLOAD_EXTRACTION_H
#define WP32_PAYLOAD_EXTRACTION_H

#include "platform/windows_services.h"

// Reads the staging file of currentArchive from its start, through the
// handle that staging kept open, checks its header and runs the pass its
// magic names: for a block archive, loads its entry table into entryTable
// and runs ExtractEntries; for a solid one, ExtractSolidArchive. No other
// file is ever opened in its place. The handle is closed afterwards, and a
// staging file whose pass completed is deleted.
void ExtractArchive();

#endif
