#include "payload/extraction.h"

#include "format/block_decoder.h"
#include "context/install_context.h"
#include "context/texts.h"
#include "format/archive_format.h"
#include "format/solid_archive.h"
#include "payload/registration.h"
#include "payload/solid_extraction.h"
#include "payload/staging.h"

void ExtractArchive() {
    char path[MAX_PATH];
    uint8_t headerBytes[SOLID_HEADER_SIZE];  // room for either kind's header
    ArchiveHeader header;

    GetStartupInfoA(&startupInfo);
    BuildStagingPath(path, context.currentArchive);
    if (!context.archiveStaged[context.currentArchive] ||
        (context.archiveFile = OpenForReading(path)) == INVALID_HANDLE_VALUE) {
        ShowMessage("Error ", "Installation");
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
    if (!intact) ShowMessage("Greska u arhivi", NULL);
    CloseHandle(context.archiveFile);
    if (dropStaging) {
        context.entryTable[0] = 0;
        BuildStagingPath(path, context.currentArchive);
        DeleteFileA(path);
    }
}

BOOL ReadTable(char* table, DWORD length) {
    if (!ReadInto(context.archiveFile, table, length)) return FALSE;
    table[length] = 0;
    return (DWORD)TextLength(table) == length;
}

LPCSTR TargetFolder() { return context.currentArchive == SYSTEM_ARCHIVE ? context.systemDir : context.destinationDir; }

char* BuildEntryTarget(char* message, const char* name) {
    char* namePart = CopyText(CopyText(message, "Can't write "), TargetFolder());
    if ((uint32_t)(CopyText(namePart, name) - (message + 12)) > MAX_TARGET_PATH_LENGTH) return NULL;
    CreateEntryFolders(message + 12, namePart);
    return namePart;
}

BOOL FinishEntry(char* message, const char* name, BOOL written) {
    if (!written) {
        // A folder that takes no file at all (a standard user's choice of
        // Program Files, a read-only share) gets one box with its own
        // path, and the rest of the archive is not tried.
        char probe[MAX_PATH];
        LPCSTR folder = TargetFolder();
        BOOL unwritable = GetTempFileNameA(folder, "wp", 0, probe) == 0;
        if (unwritable) message[12 + TextLength(folder)] = 0;
        else
            DeleteFileA(probe);
        ShowMessage(message, "Error");
        return !unwritable;
    }
    if (context.currentArchive == SYSTEM_ARCHIVE) RegisterComponent(name);
    return TRUE;
}

void CreateEntryFolders(char* path, char* namePart) {
    for (char* p = namePart + 1; *p; p++) {
        if (*p == '\\' || *p == '/') {
            char separator = *p;
            *p = 0;
            CreateDirectoryA(path, NULL);
            *p = separator;
        }
    }
}

BOOL ExtractEntries() {
    char name[MAX_NAME_LENGTH + 1];
    // "Can't write " followed by the target path; the path itself starts at
    // target. Folder and name may both be 259 characters long: the limit of
    // 255 characters for a target path is tested, not assumed.
    char message[12 + 259 + 259 + 1];
    int system = context.currentArchive;  // 1 for the system archive
    TableReader reader;
    uint32_t blockLength;
    BlockHeader blockHeader;

    StartTable(&reader, context.entryTable);
    for (;;) {
        TableStatus status = ReadTableEntry(&reader, name, &blockLength);
        if (status == TABLE_END) break;

        // Blocks are consumed strictly in table order: an entry that cannot be
        // trusted ends the pass, since every later block would be misread.
        uint8_t* block = NULL;
        uint8_t* output = NULL;
        const char* fault;
        BOOL intact = status == TABLE_ENTRY && CheckEntryName(name, system, &fault) == NAME_SAFE &&
                      blockLength >= BLOCK_HEADER_SIZE;
        // Memory that cannot be had for an entry ends the pass as a damaged
        // block does; the archive may well be sound, though.
        BOOL tooLarge = FALSE;
        if (intact) {
            block = AllocateBuffer(blockLength);
            tooLarge = block == NULL;
            intact = !tooLarge && ReadInto(context.archiveFile, block, blockLength);
        }
        if (intact) {
            ReadBlockHeader(block, &blockHeader);
            intact = blockHeader.magic == ARCHIVE_MAGIC;
            if (intact) {
                output = AllocateBuffer(blockHeader.unpackedSize);
                tooLarge = output == NULL;
                intact = !tooLarge;
            }
        }
        if (intact) {
            DecodeResult result = DecodeBlock(block + BLOCK_HEADER_SIZE, blockLength - BLOCK_HEADER_SIZE, output,
                                              blockHeader.unpackedSize);
            // DECODE_OK: the end marker came right after unpackedSize bytes.
            intact = result.status == DECODE_OK;
        }
        FreeBuffer(block);
        if (!intact) {
            FreeBuffer(output);
            ShowMessage("Error", NULL);
            // A damaged archive's staging file stays; one of a file too large
            // for memory (maybe gigabytes at the drive root) goes.
            return tooLarge;
        }

        char* target = BuildEntryTarget(message, name);
        BOOL written = target && WriteNewFile(message + 12, output, blockHeader.unpackedSize);
        FreeBuffer(output);
        if (!FinishEntry(message, name, written)) break;
    }
    return TRUE;
}
