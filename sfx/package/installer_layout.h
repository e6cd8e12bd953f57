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
#include "package/byte_buffer.h"
#include "package/byte_source.h"
#include "package/codepage.h"
#include "package/decode_budget.h"
#include "package/install_folder.h"
#include "package/result.h"

namespace sfx::package {

// The format's ArchiveKind as a scoped enum; its values are the stub's.
enum class ArchiveKind { Application = APPLICATION_ARCHIVE, System = SYSTEM_ARCHIVE };
std::string_view ArchiveKindName(ArchiveKind kind);  // "application", "system"

enum class Severity { Damage, Strict, Warning };

struct Problem {
    Severity severity;
    std::optional<ArchiveKind> archive;
    std::string entry;         // name as stored; empty when not about one entry
    std::uint64_t offset = 0;  // byte offset in the installer file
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
    // Solid archives (package/solid_reader.h): no block; unpackedSize and crc from the table.
    bool solid = false;
    std::uint32_t crc = 0;
    bool filtered = false;  // through the x86 filter
};

struct Archive {
    ArchiveKind kind;
    std::uint64_t offset = 0;         // file offset of its ArchiveHeader
    std::uint32_t size = 0;           // from the trailer
    std::uint32_t archiveLength = 0;  // from its header
    std::uint32_t headerLength = 0;   // from its header
    bool tableRead = false;           // header and entry table were readable
    bool complete = false;            // every block could be located
    // Solid archives: the stream's parameters and where it begins.
    bool solid = false;
    std::uint32_t dictionarySize = 0;
    std::uint32_t properties = 0;
    std::uint32_t filteredEntries = 0;
    std::uint64_t streamOffset = 0;  // file offset of the LZMA stream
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
    bool hasTrailer = false;  // the file holds at least 12 bytes
    PayloadTrailer trailer{};
    std::vector<Archive> archives;  // the application archive first; only those the trailer places inside the file
    std::vector<Entry> entries;     // in table order, application archive first
    std::vector<Problem> problems;  // in the order found
    // The file could not be read to the end of what its structure needs (it
    // changed underneath, or the disk failed): nothing above can be trusted.
    std::optional<Error> readError;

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

// What the installer's verdict on names depends on besides its bytes.
struct LayoutOptions {
    const CodePage* codePage = nullptr;  // nullptr: the default, 1252
    // The sub-folder its program name gives (package/install_folder.h), for
    // the limit on target paths; without one, the shortest possible (none).
    std::optional<InstallFolder> folder;
};

Layout ReadLayout(const ByteSource& file, const LayoutOptions& options = {});
Layout ReadLayout(std::span<const std::uint8_t> file, const LayoutOptions& options = {});

// The stream of an intact entry: the bytes of its block behind the BlockHeader.
std::span<const std::uint8_t> BlockStream(std::span<const std::uint8_t> file, const Entry& entry);

struct DecodedEntry {
    ByteBuffer data;                 // exactly unpackedSize bytes when ok, else empty
    bool ok = false;                 // no Damage: the bytes may be written
    std::vector<Problem> problems;   // Damage and Strict findings of the strict check
    std::optional<Error> readError;  // the block could not be read (not a verdict on the data)
    DecodeCharge charge;             // the budget held by data, given back with it
};

// What decoding an entry holds in memory at its peak: its output and its stream.
std::uint64_t DecodeFootprint(const Entry& entry);

// Decodes an intact entry and checks it strictly: the stream yields exactly
// unpackedSize bytes (else Damage) and ends exactly at its block's end (else
// Strict). The output buffer is not cleared first: the decoder writes every
// byte of it or the entry fails, so a claim costs only what is decoded.
DecodedEntry DecodeEntry(const ByteSource& file, const Entry& entry);
DecodedEntry DecodeEntry(std::span<const std::uint8_t> file, const Entry& entry);

}  // namespace sfx::package
