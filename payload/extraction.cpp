#include "payload/extraction.h"

#include "context/install_context.h"
#include "context/text_routines.h"
#include "context/texts.h"
#include "format/archive_format.h"
#include "format/solid_archive.h"
#include "payload/block_extraction.h"
#include "payload/entry_target.h"
#include "payload/file_routines.h"
#include "payload/solid_extraction.h"
#include "payload/staging.h"

void ExtractArchive() {
    WCHAR path[MAX_PATH];
    uint8_t headerBytes[SOLID_HEADER_SIZE];  // room for either kind's header
    ArchiveHeader header;

    GetStartupInfoW(&context.startupInfo);
    BuildStagingPath(path, context.currentArchive);
    if (!context.archiveStaged[context.currentArchive] ||
        (context.archiveFile = OpenForReading(path)) == INVALID_HANDLE_VALUE) {
        ShowMessage(WIDE(STAGING_ERROR_TEXT), WIDE(STAGING_ERROR_CAPTION));
        return;
    }

    // A damaged header: short, a wrong magic, a headerLength below 12, or a
    // table too long for entryTable, cut short by the end of the file, or
    // holding a zero byte that would hide the entries behind it.
    BOOL intact = ReadInto(context.archiveFile, headerBytes, ARCHIVE_HEADER_SIZE);
    BOOL dropStaging = FALSE;  // a complete pass, or an entry too large for memory
    if (intact) {
        ReadArchiveHeader(headerBytes, &header);
        if (header.magic == SOLID_ARCHIVE_MAGIC) {
            dropStaging = ExtractSolidArchive(headerBytes);
        } else {
            // A headerLength below 12 wraps to a length far above the limit.
            DWORD tableLength = header.headerLength - ARCHIVE_HEADER_SIZE;
            intact = header.magic == ARCHIVE_MAGIC && tableLength <= MAX_TABLE_LENGTH &&
                     ReadTable(context.entryTable, tableLength);
            if (intact) dropStaging = ExtractEntries();
        }
    }
    if (!intact) ShowMessage(WIDE(DAMAGED_ARCHIVE_TEXT), NULL);
    CloseHandle(context.archiveFile);
    if (dropStaging) {
        context.entryTable[0] = 0;
        BuildStagingPath(path, context.currentArchive);
        DeleteFileW(path);
    }
}
