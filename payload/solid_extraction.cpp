#include "payload/solid_extraction.h"

#include "context/install_context.h"
#include "context/text_routines.h"
#include "context/texts.h"
#include "format/lzma_decoder.h"
#include "format/solid_archive.h"
#include "format/x86_filter.h"
#include "payload/entry_target.h"
#include "payload/file_routines.h"

#define SOLID_INPUT_PIECE 0x10000u  // stream bytes read from the staging file at a time
#define SOLID_PIECE       0x10000u  // file bytes written (and converted) at a time

// Everything one pass needs beside the dictionary and the table, allocated
// once: the decoder record alone is too large for a stack frame.
struct SolidPass {
    LzmaDecoder decoder;
    X86FilterState filter;
    uint32_t crcTable[256];
    uint8_t input[SOLID_INPUT_PIECE];
    uint8_t piece[SOLID_PIECE + 4];  // a file's next bytes, behind up to 4 held back by the filter
};

// Forward, so also into an overlapping range that begins lower.
static void MoveBytes(uint8_t* to, const uint8_t* from, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) to[i] = from[i];
}

// Where the stream stands between the entries of one pass.
struct SolidStream {
    // Stream bytes handed to files so far, modulo 2^32: the bytes the ring
    // holds for them never reach that many.
    uint32_t taken;
    uint32_t drained;               // ring position of the next of them
    uint32_t inputStart, inputEnd;  // the bytes of pass->input not yet decoded
    BOOL inputFinal;                // the staging file has no more bytes
    BOOL ended;                     // the decoder has given its last result
};

// Hands the next size bytes of the stream to one file as they leave the
// ring, a piece at a time: converted back when filtered (the x86 filter was
// used), into the CRC and into file while *written (a failed write clears
// it). Whether the stream held all size bytes and their CRC-32 is crc.
// *written is read once and set once on the way out: kept in a register,
// the loop is 4 bytes smaller.
static BOOL DrainEntry(SolidPass* pass, SolidStream* stream, uint8_t* dictionary, uint32_t size, BOOL filtered,
                       HANDLE file, BOOL* written, uint32_t crc) {
    BOOL keep = *written;
    LzmaDecoder* decoder = &pass->decoder;
    uint32_t fileCrc = 0xFFFFFFFFu;
    uint32_t held = 0;
    X86FilterInit(&pass->filter);
    uint32_t remaining = size;
    while (remaining != 0) {
        uint32_t available = (uint32_t)decoder->outPos - stream->taken;
        if (available == 0) {
            if (stream->ended) {
                *written = keep;
                return FALSE;
            }
            uint32_t consumed;
            LzmaStatus result =
                LzmaDecode(decoder, pass->input + stream->inputStart, stream->inputEnd - stream->inputStart,
                           stream->inputFinal != FALSE, &consumed);
            stream->inputStart += consumed;
            if (result == LZMA_DECODE_OK) {
                // Too few bytes left for a whole symbol: the rest moves
                // to the front and the piece is filled up again.
                uint32_t rest = stream->inputEnd - stream->inputStart;
                MoveBytes(pass->input, pass->input + stream->inputStart, rest);
                DWORD done = 0;
                ReadFile(context.archiveFile, pass->input + rest, SOLID_INPUT_PIECE - rest, &done, NULL);
                stream->ended = stream->inputFinal;
                stream->inputFinal = done == 0;
                stream->inputStart = 0;
                stream->inputEnd = rest + done;
            } else if (result != LZMA_DECODE_OUTPUT_FULL) {
                // The end, or damage: nothing follows what this call decoded.
                stream->ended = TRUE;
            }
            continue;
        }
        // The decoder starts again at the ring's front once it has reached its end.
        if (stream->drained == decoder->dictSize) stream->drained = 0;
        uint32_t count = decoder->dictSize - stream->drained;
        if (available < count) count = available;
        if (count > remaining) count = remaining;
        if (count > SOLID_PIECE) count = SOLID_PIECE;
        uint8_t* piece = pass->piece;
        MoveBytes(piece + held, dictionary + stream->drained, count);
        stream->taken += count;
        stream->drained += count;
        remaining -= count;
        count += held;
        uint32_t final = count;
        if (filtered) final = X86FilterDecode(&pass->filter, piece, count);
        // Bytes held back at the end of a file are final as they stand.
        if (remaining == 0) final = count;
        fileCrc = UpdateCrc(pass->crcTable, fileCrc, piece, final);
        if (keep && !WriteAll(file, piece, final)) keep = FALSE;
        held = count - final;
        MoveBytes(piece, piece + final, held);
    }
    *written = keep;
    return ~fileCrc == crc;
}

BOOL ExtractSolidArchive(uint8_t* headerBytes) {
    SolidHeader header;
    char name[MAX_NAME_LENGTH + 1];
    WCHAR target[ENTRY_PATH_SIZE];  // the entry's target path, as for block archives
    BOOL complete = FALSE;
    TableReader reader;
    uint32_t size, crc;
    char* table = NULL;
    uint8_t* dictionary = NULL;

    // Byte buffers are only 4-aligned; the decoder's record holds 64-bit counts.
    uint8_t* passBuffer = AllocateBuffer(sizeof(SolidPass) + 4);
    SolidPass* pass = (SolidPass*)(((uintptr_t)passBuffer + 7) & ~(uintptr_t)7);
    LzmaDecoder* decoder = &pass->decoder;
    BOOL intact = passBuffer != NULL && ReadInto(context.archiveFile, headerBytes + ARCHIVE_HEADER_SIZE,
                                                 SOLID_HEADER_SIZE - ARCHIVE_HEADER_SIZE);
    if (intact) {
        ReadSolidHeader(headerBytes, &header);
        DWORD tableLength = header.headerLength - SOLID_HEADER_SIZE;
        // The stream ends with its end marker, so its size need not be known.
        intact = IsUsableSolidHeader(&header) && (table = (char*)AllocateBuffer(tableLength + 1)) != NULL &&
                 ReadTable(table, tableLength);
    }
    if (intact) {
        // No distance reaches beyond the files' total: a dictionary of the
        // smaller of that (rounded up to 4 KiB) and the header's size never
        // wraps before the stream ends. The walk reads the names and sizes
        // that the pass reads, and stops at a damaged entry, which the pass
        // reports.
        uint32_t claimed = header.dictionarySize, dictionarySize = 0;
        StartTable(&reader, table);
        while (dictionarySize < claimed && ReadTableEntry(&reader, name, &size) == TABLE_ENTRY)
            dictionarySize += size < claimed ? size : claimed;
        // Rounded up to 4 KiB (0 stays 0), at least the decoder's smallest.
        dictionarySize = ((dictionarySize - 1) | (MIN_SOLID_DICTIONARY - 1)) + 1;
        if (dictionarySize == 0) dictionarySize = MIN_SOLID_DICTIONARY;
        if (dictionarySize > claimed) dictionarySize = claimed;
        intact = (dictionary = AllocateBuffer(dictionarySize)) != NULL &&
                 LzmaDecoderInit(decoder, (uint8_t)header.properties, dictionary, dictionarySize,
                                 LZMA_DECODER_SIZE_UNKNOWN) == LZMA_DECODE_OK;
    }
    if (!intact) {
        ShowMessage(DAMAGED_ARCHIVE_TEXT, NULL, NULL);
        goto release;
    }

    {
        MakeCrcTable(pass->crcTable);
        SolidStream stream = {0, 0, 0, 0, FALSE, FALSE};
        StartTable(&reader, table);
        for (uint32_t index = 0;; index++) {
            TableStatus status = ReadSolidEntry(&reader, name, &size, &crc);
            if (status == TABLE_END) break;
            // The stream holds the entries in table order: one that cannot be
            // trusted ends the pass, as every later one would be misplaced.
            // Names are UTF-8: invalid UTF-8 is a damaged entry.
            WCHAR* namePart =
                status == TABLE_ENTRY ? EntryTarget(target, name, CP_UTF8, MB_ERR_INVALID_CHARS) : NULL;
            if (namePart == NULL) {
                goto damaged;
            }

            // The bytes go to a temporary file beside the target, which
            // replaces it only once they are all there and their CRC holds.
            HANDLE file = INVALID_HANDLE_VALUE;
            if (PrepareEntryTarget(target, namePart)) {
                file = CreateReplacement(target, namePart);
            }
            BOOL written = file != INVALID_HANDLE_VALUE;
            intact = DrainEntry(pass, &stream, dictionary, size, index < header.filteredEntries, file, &written, crc);

            // A file of a damaged stream, or one written in part, is not kept.
            written = CloseNewFile(file, context.temporaryPath, target, intact && written);
            if (!intact) {
                goto damaged;
            }
            if (!FinishEntry(target, namePart, written)) break;
        }
    }
    complete = TRUE;
    goto release;

damaged:
    ShowMessage(ERROR_TEXT, NULL, NULL);
release:
    FreeBuffer(dictionary);
    FreeBuffer((uint8_t*)table);
    FreeBuffer(passBuffer);
    return complete;
}
