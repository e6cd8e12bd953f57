#include "payload/solid_extraction.h"

#include "context/install_context.h"
#include "context/texts.h"
#include "format/lzma_decoder.h"
#include "format/solid_archive.h"
#include "format/x86_filter.h"
#include "payload/extraction.h"
#include "payload/registration.h"
#include "payload/staging.h"

#define SOLID_INPUT_PIECE 0x10000u    // stream bytes read from the staging file at a time
#define SOLID_FILTER_PIECE 0x10000u   // bytes of a filtered entry converted at a time

// Everything one pass needs beside the dictionary and the table, allocated
// once: the decoder record alone is too large for a stack frame.
struct SolidPass {
    LzmaDecoder decoder;
    uint64_t taken;              // bytes of the stream handed to entries so far
    uint32_t drained;            // ring position of the next byte to hand out
    uint32_t inputStart;         // unread part of input
    uint32_t inputEnd;
    BOOL inputFinal;             // the staging file has no more bytes
    BOOL ended;                  // the decoder has given its last result
    HANDLE file;                 // the entry's target file, or INVALID_HANDLE_VALUE
    BOOL writeFailed;
    uint32_t crc;
    X86FilterState filter;
    uint32_t held;               // filtered bytes waiting for the next piece
    uint32_t crcTable[256];
    uint8_t input[SOLID_INPUT_PIECE];
    uint8_t filtered[SOLID_FILTER_PIECE + 4];
};

// The next stream bytes that lie back to back in the ring, decoding more
// when all are taken. FALSE: the stream is damaged or ends too soon.
static BOOL NextBytes(SolidPass* pass, uint8_t** bytes, uint32_t* count)
{
    LzmaDecoder* decoder = &pass->decoder;
    while (decoder->outPos == pass->taken) {
        if (pass->ended)
            return FALSE;
        uint32_t consumed;
        LzmaStatus status = LzmaDecode(decoder, pass->input + pass->inputStart, pass->inputEnd - pass->inputStart,
                                       pass->inputFinal != FALSE, &consumed);
        pass->inputStart += consumed;
        if (status == LZMA_DECODE_OK) {
            if (pass->inputFinal)
                return FALSE;
            // Too few bytes left for a whole symbol: the rest moves to the front.
            uint32_t rest = pass->inputEnd - pass->inputStart;
            for (uint32_t i = 0; i < rest; i++)
                pass->input[i] = pass->input[pass->inputStart + i];
            DWORD done = 0;
            ReadFile(context.archiveFile, pass->input + rest, SOLID_INPUT_PIECE - rest, &done, NULL);
            pass->inputStart = 0;
            pass->inputEnd = rest + done;
            pass->inputFinal = done == 0;
        } else if (status != LZMA_DECODE_OUTPUT_FULL) {
            // The end of the stream, or damage: either way nothing follows
            // but what this call has decoded.
            pass->ended = TRUE;
        }
    }
    // The decoder starts again at the ring's front once it has reached its end.
    if (pass->drained == decoder->dictSize)
        pass->drained = 0;
    uint64_t available = decoder->outPos - pass->taken;
    uint32_t room = decoder->dictSize - pass->drained;
    *bytes = decoder->dict + pass->drained;
    *count = available < room ? (uint32_t)available : room;
    return TRUE;
}

// A file's bytes as they come: into its CRC and, while writing works, its file.
static void PutBytes(SolidPass* pass, const uint8_t* bytes, uint32_t count)
{
    pass->crc = UpdateCrc(pass->crcTable, pass->crc, bytes, count);
    DWORD done;
    if (!pass->writeFailed && !(WriteFile(pass->file, bytes, count, &done, NULL) && done == count))
        pass->writeFailed = TRUE;
}

void ExtractSolidArchive(const uint8_t* headerStart)
{
    uint8_t headerBytes[SOLID_HEADER_SIZE];
    SolidHeader header;
    char name[MAX_NAME_LENGTH + 1];
    // "Can't write " followed by the target path, as for block archives.
    char message[12 + 259 + 259 + 1];
    char* target = message + 12;
    int system = context.currentArchive == SYSTEM_ARCHIVE;
    LPCSTR folder = system ? context.systemDir : context.destinationDir;
    TableReader reader;
    uint32_t size, crc;
    char* table = NULL;
    uint8_t* dictionary = NULL;

    for (uint32_t i = 0; i < ARCHIVE_HEADER_SIZE; i++)
        headerBytes[i] = headerStart[i];
    // Byte buffers are only 4-aligned; the decoder's record holds 64-bit counts.
    uint8_t* passBuffer = AllocateBuffer(sizeof(SolidPass) + 4);
    SolidPass* pass = (SolidPass*)(((uintptr_t)passBuffer + 7) & ~(uintptr_t)7);
    BOOL intact = passBuffer != NULL && ReadInto(context.archiveFile, headerBytes + ARCHIVE_HEADER_SIZE,
                                           SOLID_HEADER_SIZE - ARCHIVE_HEADER_SIZE);
    if (intact) {
        ReadSolidHeader(headerBytes, &header);
        DWORD tableLength = header.headerLength - SOLID_HEADER_SIZE;
        intact = IsUsableSolidHeader(&header) && (table = (char*)AllocateBuffer(tableLength + 1)) != NULL &&
                 ReadInto(context.archiveFile, table, tableLength);
        if (intact) {
            table[tableLength] = 0;
            intact = (DWORD)TextLength(table) == tableLength;
        }
    }
    // The decoder's total: the sizes of the entries up to the first that
    // cannot be read; the ring need not be longer than that.
    uint64_t total = 0;
    if (intact) {
        StartTable(&reader, table);
        while (ReadSolidEntry(&reader, name, &size, &crc) == TABLE_ENTRY)
            total += size;
        uint32_t ringSize = total < header.dictionarySize ? (uint32_t)total + (total == 0) : header.dictionarySize;
        intact = (dictionary = AllocateBuffer(ringSize)) != NULL &&
                 LzmaDecoderInit(&pass->decoder, (uint8_t)header.properties, dictionary, ringSize, total) == LZMA_DECODE_OK;
    }
    if (!intact) {
        ShowMessage("Greska u arhivi", NULL);
        goto closeArchive;
    }

    MakeCrcTable(pass->crcTable);
    pass->taken = 0;
    pass->drained = 0;
    pass->inputStart = pass->inputEnd = 0;
    pass->inputFinal = pass->ended = FALSE;
    GetStartupInfoA(&startupInfo);
    StartTable(&reader, table);
    for (uint32_t index = 0;; index++) {
        TableStatus status = ReadSolidEntry(&reader, name, &size, &crc);
        if (status == TABLE_END)
            break;
        // The stream holds the entries in table order: one that cannot be
        // trusted ends the pass, as every later one would be misplaced.
        if (status != TABLE_ENTRY || !IsSafeEntryName(name, system)) {
            ShowMessage("Error", NULL);
            goto closeArchive;
        }

        char* namePart = CopyText(CopyText(message, "Can't write "), folder);
        pass->file = INVALID_HANDLE_VALUE;
        if ((uint32_t)(CopyText(namePart, name) - target) <= MAX_TARGET_PATH_LENGTH) {
            CreateEntryFolders(target, namePart);
            pass->file = CreateFileA(target, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        }
        pass->writeFailed = pass->file == INVALID_HANDLE_VALUE;
        pass->crc = 0xFFFFFFFFu;
        BOOL filtered = index < header.filteredEntries;
        X86FilterInit(&pass->filter);
        pass->held = 0;

        // The file's bytes straight from the ring, or through the filter's piece.
        uint32_t remaining = size;
        while (intact && remaining != 0) {
            uint8_t* bytes;
            uint32_t count;
            intact = NextBytes(pass, &bytes, &count);
            if (!intact)
                break;
            if (count > remaining)
                count = remaining;
            if (filtered && count > SOLID_FILTER_PIECE)
                count = SOLID_FILTER_PIECE;
            pass->taken += count;
            pass->drained += count;
            remaining -= count;
            if (!filtered) {
                PutBytes(pass, bytes, count);
                continue;
            }
            uint8_t* piece = pass->filtered;
            for (uint32_t i = 0; i < count; i++)
                piece[pass->held + i] = bytes[i];
            count += pass->held;
            uint32_t final = X86FilterDecode(&pass->filter, piece, count);
            PutBytes(pass, piece, final);
            pass->held = count - final;
            for (uint32_t i = 0; i < pass->held; i++)
                piece[i] = piece[final + i];
        }
        // Bytes held back at the end of a file are final as they stand.
        if (intact)
            PutBytes(pass, pass->filtered, pass->held);
        intact = intact && ~pass->crc == crc;

        // A file of a damaged stream, or one written in part, is not kept.
        if (pass->file != INVALID_HANDLE_VALUE) {
            CloseHandle(pass->file);
            if (!intact || pass->writeFailed)
                DeleteFileA(target);
        }
        if (!intact) {
            ShowMessage("Error", NULL);
            goto closeArchive;
        }
        if (pass->writeFailed)
            ShowMessage(message, "Error");
        else if (system)
            RegisterComponent(name);
    }

    // A complete pass: the staging file goes.
    CloseHandle(context.archiveFile);
    BuildStagingPath(message, context.currentArchive);
    DeleteFileA(message);
    goto release;

closeArchive:
    CloseHandle(context.archiveFile);
release:
    FreeBuffer(dictionary);
    FreeBuffer((uint8_t*)table);
    FreeBuffer(passBuffer);
}
