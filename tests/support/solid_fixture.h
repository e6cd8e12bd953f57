// Test fixture writer for solid archives, byte by byte beside
// installer_fixture.h. Like that one it does not use the code under test:
// the stream comes from liblzma, the CRC from zlib, and the x86 conversion
// is written here again from its description (format/x86_filter.h).
//
// Layout produced (numbers little-endian):
//   archive = "WP3S" archiveLength tableLength unpackedTotal(8) dictionarySize
//             properties partCount partLength... headerCrc | parts | "WP3S"
//   stream  = table, then every entry's bytes (filtered ones converted),
//             cut into parts at partStarts; each part a raw LZMA stream
//             with its end marker, encoded with everything before it as
//             its preset dictionary
//   table   = for each entry: '<' name '|' 8 hex digits of the size, 8 of
//             the CRC-32, '1' or '0' for the x86 filter
//   headerCrc = CRC-32 of the header bytes before it, then of the table
#ifndef WP32_TESTS_SOLID_FIXTURE_H
#define WP32_TESTS_SOLID_FIXTURE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installer_fixture.h"

namespace installer_fixture {

inline constexpr std::uint32_t kSolidMagic = 0x53335057u;  // "WP3S"

struct SolidEntry {
    std::string name;
    Bytes data;
    bool filtered = false;                   // through the x86 conversion
    std::optional<std::uint32_t> size = {};  // table's size (default data.size())
    std::optional<std::uint32_t> crc = {};   // table's CRC-32 (default the real one)
};

struct SolidArchive {
    std::vector<SolidEntry> entries;
    std::uint32_t dictionarySize = 1u << 16;
    std::uint32_t properties = 93;  // lc 3, lp 0, pb 2
    int preset = 6;
    // Offsets in the unpacked stream (table included) where a new part
    // starts, ascending, above 0; none: one part.
    std::vector<std::uint64_t> partStarts = {};
    bool endMarker = true;  // of the last part

    // Overrides, for damage; unset means correct. The header CRC is computed
    // over what is written, overrides included, unless headerCrc is set.
    std::optional<std::uint32_t> magic;
    std::optional<std::uint32_t> archiveLength;
    std::optional<std::uint32_t> tableLength;
    std::optional<std::uint64_t> unpackedTotal;
    std::optional<std::uint32_t> dictionaryField;  // header only; the stream keeps dictionarySize
    std::optional<std::uint32_t> propertiesField;  // header only; the stream keeps properties
    std::optional<std::vector<std::uint32_t>> partLengths;  // the part list written
    std::optional<std::uint32_t> headerCrc;
    std::optional<std::string> table;  // the table text the stream starts with
    std::function<void(Bytes& stream)> damageStream;  // applied to the finished stream (all parts)
    bool closingMagic = true;
};

Bytes BuildSolidArchive(const SolidArchive& archive);

// The bytes the x86 conversion makes of data for the stream (encoding).
Bytes X86Encode(Bytes data);
std::uint32_t Crc32(const Bytes& data);

// Data shaped like program code: E8/E9 calls with near targets among filler.
Bytes CodeLike(std::size_t size, std::uint32_t seed);
// Bytes that do not compress (a fixed-seed generator).
Bytes Noise(std::size_t size, std::uint32_t seed);

}  // namespace installer_fixture

#endif
