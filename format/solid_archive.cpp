// Readers of the solid archive's header and table, and its CRC-32.
#include "format/solid_archive.h"

void ReadSolidHeader(const uint8_t* bytes, SolidHeader* header) {
    header->magic = ReadLe32(bytes);
    header->archiveLength = ReadLe32(bytes + 4);
    header->headerLength = ReadLe32(bytes + 8);
    header->dictionarySize = ReadLe32(bytes + 12);
    header->properties = ReadLe32(bytes + 16);
    header->filteredEntries = ReadLe32(bytes + 20);
}

int IsUsableSolidHeader(const SolidHeader* header) {
    // A headerLength below 24 wraps to a length far above the limit.
    return header->headerLength - SOLID_HEADER_SIZE <= MAX_SOLID_TABLE_LENGTH &&
           header->dictionarySize - MIN_SOLID_DICTIONARY <= MAX_SOLID_DICTIONARY - MIN_SOLID_DICTIONARY &&
           header->properties == SOLID_PROPERTIES;
}

TableStatus ReadSolidEntry(TableReader* reader, char* name, uint32_t* size, uint32_t* crc) {
    TableStatus status = ReadTableEntry(reader, name, size);
    if (status != TABLE_ENTRY) return status;
    // The reader stands on the entry's "|"; the CRC follows the eight size digits.
    const char* digits = reader->table + reader->position + 8;
    for (int i = 0; i < 8; i++)
        if (digits[i] == 0) return TABLE_DAMAGED;
    *crc = ParseHex32(digits);
    return TABLE_ENTRY;
}

void MakeCrcTable(uint32_t* table) {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        table[n] = c;
    }
}

uint32_t UpdateCrc(const uint32_t* table, uint32_t crc, const uint8_t* bytes, uint32_t size) {
    for (uint32_t i = 0; i < size; i++) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}
