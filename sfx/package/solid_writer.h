// Writing solid archives on the host: the order of the entries, the x86
// filter's choice, the LZMA stream (liblzma's raw LZMA1 encoder), and the
// header and table in the layout of format/solid_archive.h.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/solid_archive.h"
#include "sfx/package/result.h"
#include "sfx/package/solid_reader.h"

namespace sfx::package {

// Levels 0..9 are liblzma's presets; 9 adds its extreme search. With the
// dictionary set from the payload, 6 to 8 are alike; 6 is liblzma's own
// default and within 0.02% of 9 on 150 MB of DLLs at four fifths of its time.
inline constexpr int kSolidDefaultLevel = 6;

// The smallest power of two that holds the whole payload, from 64 KiB to 64 MiB:
// a window beyond the payload buys nothing and costs the installer memory.
std::uint32_t SolidDictionarySize(std::uint64_t payloadBytes);

// Program files, whose relative calls and jumps the x86 filter makes absolute:
// .exe .dll .ocx .sys .cpl .scr .drv .ax .efi .com (any case).
bool TakesX86Filter(std::string_view storedName);

// The order of entries in the stream: program files first, then everything
// else; within each group by extension, then by name (byte order, case folded
// to upper case first, then as stored), so that files of one kind sit
// together in the window. Returns indexes into names; deterministic.
std::vector<std::size_t> SolidOrder(std::span<const std::string> storedNames);

struct SolidTableEntry {
    std::string name;    // stored name, beginning with a backslash
    std::uint32_t size;  // bytes
    std::uint32_t crc;   // CRC-32 of its bytes, unfiltered
};
// "<name|SSSSSSSSCCCCCCCC" for each entry, upper-case hex.
std::string EncodeSolidTable(std::span<const SolidTableEntry> entries);
std::uint64_t SolidTableLength(std::span<const std::string> storedNames);

struct SolidSettings {
    int level = kSolidDefaultLevel;
    std::uint32_t dictionarySize = 1u << 16;
    std::uint8_t properties = SOLID_PROPERTIES;  // the only ones the installer decodes
};

// One LZMA stream for a whole archive, fed entry by entry.
class SolidStream {
public:
    static Result<SolidStream> Create(const SolidSettings& settings);

    // Appends bytes to the stream (already filtered where that applies).
    Status Add(std::span<const std::uint8_t> bytes);
    // Ends the stream with its end marker; returns the compressed bytes.
    Result<std::vector<std::uint8_t>> Finish();

    std::uint64_t packedSoFar() const { return out_.size(); }

private:
    struct End {
        void operator()(lzma_stream* s) const {
            lzma_end(s);
            delete s;
        }
    };
    SolidStream() = default;
    Status Run(lzma_action action);

    std::unique_ptr<lzma_stream, End> stream_;
    std::vector<std::uint8_t> out_;
};

// Header, table, stream and closing magic of one solid archive.
std::vector<std::uint8_t> EncodeSolidArchive(const SolidSettings& settings, std::uint32_t filteredEntries,
                                             std::span<const SolidTableEntry> entries,
                                             std::span<const std::uint8_t> stream);

}  // namespace sfx::package
