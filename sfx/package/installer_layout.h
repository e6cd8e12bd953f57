// Reading an installer on the host: where its archives, entries and blocks
// lie, and every way in which they are damaged.
//
// ReadLayout never trusts a size before checking it against the bytes it
// has. It does not stop at the first problem: it goes on as far as the
// structure can still be located, so that `sfx test` can report them all.
// Problems come in three severities:
//   Damage  - the stub refuses this too: the entry (or archive) is not
//             installed by it and must not be written by us either;
//   Strict  - the stub gets by, but the installer is not well formed
//             (e.g. archiveLength wrong, closing magic missing);
//   Warning - worth knowing, not an error (e.g. bytes the stub ignores).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/archive_format.h"

namespace sfx::package {

// The format's ArchiveKind as a scoped enum; its values are the stub's.
enum class ArchiveKind { Application = APPLICATION_ARCHIVE, System = SYSTEM_ARCHIVE };
std::string_view ArchiveKindName(ArchiveKind kind);  // "application", "system"

enum class Severity { Damage, Strict, Warning };

struct Problem {
    Severity severity;
    std::optional<ArchiveKind> archive;
    std::string entry;          // name as stored; empty when not about one entry
    std::uint64_t offset = 0;   // byte offset in the installer file
    std::string message;
};

struct Entry {
    ArchiveKind archive;
    std::string name;                 // as stored: code-page bytes, from its backslash on
    std::uint64_t tableOffset = 0;    // file offset of the entry's "<"
    std::uint64_t blockOffset = 0;    // file offset of its BlockHeader
    std::uint32_t blockLength = 0;    // from the table, BlockHeader included
    std::uint32_t unpackedSize = 0;   // from the BlockHeader (0 if it could not be read)
    std::array<char, 4> extension{};  // from the BlockHeader, informational
    bool intact = false;              // false: damaged or refused; never decode or write it
};

struct Archive {
    ArchiveKind kind;
    std::uint64_t offset = 0;         // file offset of its ArchiveHeader
    std::uint32_t size = 0;           // from the trailer
    std::uint32_t archiveLength = 0;  // from its header
    std::uint32_t headerLength = 0;   // from its header
    bool tableRead = false;           // header and entry table were readable
    bool complete = false;            // every block could be located
};

// The Authenticode certificate table of a signed installer, at its end.
struct Signature {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
};

struct Layout {
    std::uint64_t fileSize = 0;
    // Signed: the trailer ends where the certificate table begins, as the
    // installer reads it; otherwise at the end of the file.
    std::optional<Signature> signature;
    std::uint64_t trailerOffset = 0;
    bool hasTrailer = false;   // the file holds at least 12 bytes
    PayloadTrailer trailer{};
    std::vector<Archive> archives;   // the application archive first; only those the trailer places inside the file
    std::vector<Entry> entries;      // in table order, application archive first
    std::vector<Problem> problems;   // in the order found

    std::size_t Count(Severity severity) const;
    // Whether the stub would refuse nothing in it.
    bool Intact() const { return Count(Severity::Damage) == 0; }
};

// Memory the installer needs for one entry: its block and its file at once.
// Beyond kComfortableEntryMemory it may not be had in a 32-bit process (2 GB
// of address space on 32-bit Windows, fragmented by the system's DLLs); a
// buffer of more than MAX_BUFFER_SIZE is never asked for, and such an entry
// cannot be installed.
inline constexpr std::uint64_t kComfortableEntryMemory = 1ull << 30;
struct MemoryConcern {
    std::string message;
    bool fatal;  // the installer cannot hold it at all
};
// Why the installer may fail to hold this entry, or nothing.
std::optional<MemoryConcern> EntryMemoryConcern(std::uint64_t unpackedSize, std::uint64_t blockLength);

Layout ReadLayout(std::span<const std::uint8_t> file);

// The stream of an intact entry: the bytes of its block behind the BlockHeader.
std::span<const std::uint8_t> BlockStream(std::span<const std::uint8_t> file, const Entry& entry);

struct DecodedEntry {
    std::vector<std::uint8_t> data;   // exactly unpackedSize bytes when ok
    bool ok = false;                  // no Damage: the bytes may be written
    std::vector<Problem> problems;    // Damage and Strict findings of the strict check
};

// Decodes an intact entry and checks it strictly: the stream yields exactly
// unpackedSize bytes (else Damage) and ends exactly at its block's end (else
// Strict).
DecodedEntry DecodeEntry(std::span<const std::uint8_t> file, const Entry& entry);

}  // namespace sfx::package
