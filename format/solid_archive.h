// The solid archive format: one entry table and one LZMA stream for all its
// files, a CRC-32 per file. Written by `sfx build --solid`, read by the stub
// and by sfx beside the block archive of archive_format.h.
//
// Shared by the stub and the host tool, so freestanding: no allocation, no
// library calls. Layout (numbers unsigned 32-bit little-endian):
//
//   0   magic "WP3S"       a block-archive reader takes it for a damaged header
//   4   archiveLength      the whole archive, closing "WP3S" included
//   8   headerLength       24 + length of the entry table: where the stream begins
//   12  dictionarySize     the decoder's window, 4 KiB to 64 MiB
//   16  properties         93: lc 3, lp 0, pb 2 (lc + 9 * (lp + 5 * pb))
//   20  filteredEntries    the first this many entries went through the x86 filter,
//                          each from its own first byte
//   24  entry table        "<" name "|" 8 hex digits of the size, 8 of the CRC-32
//   headerLength           the LZMA stream: every entry's bytes in table order,
//                          then the end marker
//   archiveLength - 4      closing "WP3S"
#ifndef WP32_SOLID_ARCHIVE_H
#define WP32_SOLID_ARCHIVE_H

#include <stdint.h>

#include "format/archive_format.h"

#define SOLID_ARCHIVE_MAGIC 0x53335057u  // "WP3S" read as little-endian
#define SOLID_HEADER_SIZE   24u
// The table is allocated to its length, so this bounds only what a damaged
// header can make the stub ask for: 16 MiB, over 200,000 entries of long names.
#define MAX_SOLID_TABLE_LENGTH 16777215u
#define MIN_SOLID_DICTIONARY   4096u
#define MAX_SOLID_DICTIONARY   0x4000000u  // 64 MiB
// The only LZMA properties sfx writes and the stub decodes: lc 3, lp 0, pb 2.
#define SOLID_PROPERTIES 93u

struct SolidHeader {
    uint32_t magic;
    uint32_t archiveLength;
    uint32_t headerLength;
    uint32_t dictionarySize;
    uint32_t properties;
    uint32_t filteredEntries;
};

void ReadSolidHeader(const uint8_t* bytes /* SOLID_HEADER_SIZE */, SolidHeader* header);

// Whether the stub can decode with this header: dictionary, properties and
// table length in range. The magic is the caller's test.
int IsUsableSolidHeader(const SolidHeader* header);

// The next entry of a solid table: its name, its size and its CRC-32.
// TABLE_DAMAGED also when the table ends inside the CRC digits.
TableStatus ReadSolidEntry(TableReader* reader, char* name /* 260 bytes */, uint32_t* size, uint32_t* crc);

// CRC-32 as zip and PNG have it (reflected polynomial 0xEDB88320). The table
// of 256 words is filled once by MakeCrcTable. A file's CRC is
// ~UpdateCrc(0xFFFFFFFF, ...) over all its bytes, in as many pieces as wanted.
void MakeCrcTable(uint32_t* table /* 256 */);
uint32_t UpdateCrc(const uint32_t* table, uint32_t crc, const uint8_t* bytes, uint32_t size);

#endif
