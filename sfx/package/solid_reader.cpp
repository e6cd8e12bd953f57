/*
 * Reads a solid archive's header and entry table into an Archive and its entries, and decodes the
 * one LZMA stream behind them through a ring buffer, cutting it into files by the table's sizes
 * and checking each against its CRC-32. Reading comes first, since decoding relies on the stream
 * offset, dictionary size and properties that it stores. What is wrong is collected as problems
 * with offsets in the installer file. The ByteSource overloads load the archive into memory, run
 * the span versions on it as if it began at offset 0, and move the offsets back.
 */
#include "sfx/package/solid_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <fmt/format.h>

#include "format/lzma_decoder.h"
#include "format/solid_archive.h"
#include "format/x86_filter.h"
#include "sfx/package/entry_judge.h"
#include "sfx/package/plural.h"

namespace sfx::package {
namespace {

const std::array<std::uint32_t, 256>& CrcTable() {
    // Built on the first call and shared from then on; the language makes this initialization safe
    // between threads.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        MakeCrcTable(t.data());
        return t;
    }();
    return table;
}

// Stream bytes given to the decoder at a time.
constexpr std::uint64_t kPiece = 4096;

// True for an empty string too. The cast matters because isxdigit is undefined for negative char
// values.
bool AllHex(std::string_view digits) {
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Why the stub would refuse this header, or empty.
std::string HeaderRefusal(const SolidHeader& h) {
    // Must stay the first test: the lengths are unsigned, so the subtraction below would wrap
    // round to a huge number for a shorter header.
    if (h.headerLength < SOLID_HEADER_SIZE)
        return fmt::format("headerLength {} is shorter than the 24-byte solid header", h.headerLength);
    if (h.headerLength - SOLID_HEADER_SIZE > MAX_SOLID_TABLE_LENGTH)
        return fmt::format("headerLength {} gives an entry table of {} characters, more than {}", h.headerLength,
                           h.headerLength - SOLID_HEADER_SIZE, MAX_SOLID_TABLE_LENGTH);
    if (h.dictionarySize < MIN_SOLID_DICTIONARY || h.dictionarySize > MAX_SOLID_DICTIONARY)
        return fmt::format("dictionary size {} is outside {} to {}", h.dictionarySize, MIN_SOLID_DICTIONARY,
                           MAX_SOLID_DICTIONARY);
    if (h.properties != SOLID_PROPERTIES)
        return fmt::format("LZMA properties {} are not ones the installer decodes (only {}: lc 3, lp 0, pb 2)",
                           h.properties, SOLID_PROPERTIES);
    return {};
}

}  // namespace

void SolidCrc::Update(std::span<const std::uint8_t> bytes) {
    // UpdateCrc takes 32-bit sizes.
    while (!bytes.empty()) {
        // The state carries over from piece to piece, so the split does not change the result: 2.5
        // GiB goes in as 1, 1 and 0.5 GiB.
        const auto n = std::min<std::size_t>(bytes.size(), 1u << 30);
        state_ = UpdateCrc(CrcTable().data(), state_, bytes.data(), static_cast<std::uint32_t>(n));
        bytes = bytes.subspan(n);
    }
}

// Expects offset and size to lie inside the file, as subspan does not check them. Problems and
// entries are appended to layout, behind those of archives read before.
void ReadSolidArchive(std::span<const std::uint8_t> file, Archive& archive, Layout& layout,
                      const LayoutOptions& options) {
    const auto kind = archive.kind;
    auto add = [&](Severity severity, std::string entry, std::uint64_t offset, std::string message) {
        layout.problems.push_back({severity, kind, std::move(entry), offset, std::move(message)});
    };
    archive.format = ArchiveFormat::Solid;
    const auto bytes = file.subspan(archive.offset, archive.size);
    if (bytes.size() < SOLID_HEADER_SIZE) {
        add(Severity::Damage, {}, archive.offset,
            fmt::format("solid archive of {} is too short for its 24-byte header", Plural(bytes.size(), "byte")));
        return;
    }
    SolidHeader header{};
    ReadSolidHeader(bytes.data(), &header);
    // Stored before the header is judged, so that a refused archive still shows the values it was
    // refused for.
    archive.archiveLength = header.archiveLength;
    archive.headerLength = header.headerLength;
    archive.dictionarySize = header.dictionarySize;
    archive.properties = header.properties;
    archive.filteredEntries = header.filteredEntries;
    if (auto refusal = HeaderRefusal(header); !refusal.empty()) {
        add(Severity::Damage, {}, archive.offset + 8, std::move(refusal));
        return;
    }
    const std::uint32_t tableLength = header.headerLength - SOLID_HEADER_SIZE;
    const std::uint64_t tableStart = archive.offset + SOLID_HEADER_SIZE;
    if (header.headerLength > bytes.size()) {
        add(Severity::Damage, {}, tableStart,
            fmt::format("entry table of {} is cut short by the end of the archive ({} bytes)",
                        Plural(tableLength, "character"), bytes.size()));
        return;
    }
    // A copy, because the table reader takes a C string and the archive's bytes have no
    // terminating zero.
    const std::string table(reinterpret_cast<const char*>(bytes.data()) + SOLID_HEADER_SIZE, tableLength);
    // A zero inside would end the C string early and silently hide the entries behind it.
    if (auto zero = table.find('\0'); zero != std::string::npos) {
        add(Severity::Damage, {}, tableStart + zero,
            "the entry table holds a zero byte; the installer refuses the archive");
        return;
    }
    // From here on streamOffset is valid; it is set only together with tableRead. An entry damaged
    // further on leaves tableRead true but complete false.
    archive.tableRead = true;
    archive.streamOffset = archive.offset + header.headerLength;

    TableReader reader{};
    StartTable(&reader, table.c_str());
    // Where the next entry should begin if nothing lies between entries; a "<" found later than
    // this means stray text.
    std::size_t expectedText = 0;
    EntryJudge judge(kind, ArchiveFormat::Solid, options);
    bool stopped = false;  // at a refused name: the installer's pass ends there
    char name[MAX_NAME_LENGTH + 1];
    std::uint32_t index = 0;
    for (;; ++index) {
        // Looked up before ReadSolidEntry moves the reader on, since the offsets reported below
        // are counted from this "<".
        const std::size_t lt = table.find('<', reader.position - 1);
        std::uint32_t size = 0, crc = 0;
        const TableStatus status = ReadSolidEntry(&reader, name, &size, &crc);
        if (status == TABLE_END) break;
        const std::uint64_t ltOffset = tableStart + (lt == std::string::npos ? 0 : lt);
        if (status == TABLE_DAMAGED) {
            add(Severity::Damage, {}, ltOffset,
                "entry table damaged: an entry with an empty name, a name over 259 characters, or its size and "
                "CRC digits cut short by the table's end; the installer stops there");
            return;
        }
        if (lt > expectedText)
            add(Severity::Strict, name, tableStart + expectedText,
                fmt::format("{} in the entry table before this entry belong to no entry",
                            Plural(lt - expectedText, "character")));
        // Skips the "<", the name and the "|" after it. For a 6-character name at position 0 the
        // digits begin at 8 and the next entry is expected at 24.
        const std::size_t digitsAt = lt + 2 + std::strlen(name);
        expectedText = digitsAt + 16;
        if (!AllHex(std::string_view(table).substr(digitsAt, 16)))
            add(Severity::Strict, name, tableStart + digitsAt, "size and CRC are not sixteen hexadecimal digits");

        Entry entry{};
        entry.archive = kind;
        entry.name = name;
        entry.tableOffset = ltOffset;
        entry.unpackedSize = size;
        entry.crc = crc;
        entry.format = ArchiveFormat::Solid;
        // The filtered entries are the first ones in the table, so the header needs only their
        // number.
        entry.filtered = index < header.filteredEntries;
        // Entries behind a refused one are still listed, but not judged, and so keep intact at its
        // default of false.
        if (!stopped)
            stopped = judge.JudgeEntry(entry, layout.entries.size(), layout.problems) == EntryJudge::Verdict::Refused;
        layout.entries.push_back(std::move(entry));
    }
    if (expectedText < table.size())
        add(Severity::Strict, {}, tableStart + expectedText,
            fmt::format("{} at the end of the entry table belong to no entry",
                        Plural(table.size() - expectedText, "character")));
    // The loop leaves before raising index at the table's end, so index is now the number of
    // entries read.
    if (header.filteredEntries > index)
        add(Severity::Strict, {}, archive.offset + 20,
            fmt::format("filteredEntries is {}, but the table has only {}", header.filteredEntries,
                        Plural(index, "entry")));
    archive.complete = true;
    if (header.archiveLength != bytes.size())
        add(Severity::Strict, {}, archive.offset + 4,
            fmt::format("archiveLength is {}, but the trailer gives the archive {}", header.archiveLength,
                        Plural(bytes.size(), "byte")));
    // The length test keeps the last bytes of the table from being taken for the closing magic
    // when there is no room behind it.
    if (bytes.size() < header.headerLength + 4 || ReadLe32(bytes.data() + bytes.size() - 4) != SOLID_ARCHIVE_MAGIC)
        add(Severity::Strict, {}, archive.offset + bytes.size(),
            "the closing \"WP3S\" is missing at the archive's end");
}

// Needs an archive whose tableRead is set, and all of its entries in table order: nothing but
// their sizes tells where in the stream a file begins. The sink gets a file's bytes before its CRC
// is known, so they count as good only once it is called with an empty span and true. When the
// sink returns false, decoding ends there without a problem being added.
SolidCheck DecodeSolidArchive(std::span<const std::uint8_t> file, const Archive& archive,
                              std::span<const Entry> entries, const SolidSink& sink) {
    SolidCheck check;
    const std::uint64_t archiveEnd = archive.offset + archive.size;
    // Reaches to the archive's end, closing magic included; whether the stream stopped short of
    // the magic is checked at the end.
    const auto stream = file.subspan(archive.streamOffset, archiveEnd - archive.streamOffset);
    auto damage = [&](const Entry* entry, std::uint64_t offset, std::string message) {
        check.problems.push_back(
            {Severity::Damage, archive.kind, entry ? entry->name : std::string(), offset, std::move(message)});
    };

    std::uint64_t total = 0;
    for (const auto& e : entries) total += e.unpackedSize;
    // No match can reach back further than the whole output, so a small payload gets a smaller
    // ring: 5,000 bytes in all need 5,000, not the full dictionary. An empty payload gets 1 byte,
    // so that the ring is never empty.
    const std::uint32_t ringSize =
        total < archive.dictionarySize ? static_cast<std::uint32_t>(total) + (total == 0) : archive.dictionarySize;
    std::unique_ptr<LzmaDecoder> decoder;
    std::vector<std::uint8_t> ring;
    // The ring's size comes from the file, so a failed allocation is reported as a problem instead
    // of ending the program.
    try {
        decoder = std::make_unique<LzmaDecoder>();
        ring.resize(ringSize);
    } catch (const std::bad_alloc&) {
        damage(nullptr, archive.offset + 12, fmt::format("cannot allocate the {}-byte dictionary", ringSize));
        return check;
    }
    if (LzmaDecoderInit(decoder.get(), static_cast<std::uint8_t>(archive.properties), ring.data(), ringSize, total) !=
        LZMA_DECODE_OK) {
        damage(nullptr, archive.offset + 16, "the decoder refuses the stream's properties");
        return check;
    }

    // consumed counts stream bytes used and taken counts output bytes passed on, both over the
    // whole archive; drained is the read position in the ring. The bytes between taken and
    // decoder->outPos are decoded but not yet passed on.
    std::uint64_t consumed = 0, taken = 0;
    std::uint32_t drained = 0;
    LzmaStatus last = LZMA_DECODE_OK;
    bool ended = false;
    // Decodes until there are new bytes; false when the stream has none left.
    auto decodeMore = [&]() {
        // Decodes only once everything decoded has been taken, so unread bytes in the ring are not
        // overwritten. It loops because a call may use input without yielding output.
        while (decoder->outPos == taken) {
            if (ended) return false;
            // In pieces, so that the offset of a damage says where it lies.
            const std::uint64_t rest = stream.size() - consumed;
            // All but the last pieces carry a margin beyond kPiece. Only the bytes reported as
            // used are skipped, so the rest is offered again next time.
            const bool final = rest <= kPiece + LZMA_DECODER_INPUT_MARGIN;
            const auto size = static_cast<std::uint32_t>(final ? rest : kPiece + LZMA_DECODER_INPUT_MARGIN);
            std::uint32_t used = 0;
            last = LzmaDecode(decoder.get(), stream.data() + consumed, size, final, &used);
            consumed += used;
            // Bytes decoded in the same call as an error or end marker are still handed out; the
            // failure shows only when more are asked for.
            if (last != LZMA_DECODE_OUTPUT_FULL && last != LZMA_DECODE_OK) ended = true;
        }
        return true;
    };
    auto failure = [&]() -> std::string {
        switch (last) {
            case LZMA_DECODE_INPUT_EXHAUSTED: return "the stream runs past the end of the archive";
            case LZMA_DECODE_STREAM_END: return "the stream ends before this entry's last byte";
            default: return "the stream is damaged";
        }
    };

    std::vector<std::uint8_t> piece;
    for (const Entry& entry : entries) {
        SolidCrc crc;
        std::uint32_t remaining = entry.unpackedSize;
        X86FilterState filter;
        X86FilterInit(&filter);
        // Bytes at the front of piece that the filter has not settled yet because it needs to see
        // what follows them.
        std::size_t held = 0;
        piece.clear();
        auto give = [&](std::span<const std::uint8_t> bytes) {
            crc.Update(bytes);
            return bytes.empty() || sink(entry, bytes, false);
        };
        // An empty file skips this loop and goes straight to the CRC check.
        while (remaining) {
            if (!decodeMore()) {
                damage(&entry, archive.streamOffset + consumed,
                       fmt::format("{} (after {} of {} bytes of this entry)", failure(), entry.unpackedSize - remaining,
                                   entry.unpackedSize));
                return check;
            }
            if (drained == ringSize) drained = 0;
            const std::uint64_t available = decoder->outPos - taken;
            // Stops at whichever comes first: the decoded bytes, the ring's end or the file's end.
            // With a ring of 65,536, drained at 65,000, 1,000 bytes available and more than that
            // remaining, this takes 536, and the next round takes 464 from the ring's start.
            const std::uint32_t count =
                static_cast<std::uint32_t>(std::min<std::uint64_t>({available, ringSize - drained, remaining}));
            const std::span<const std::uint8_t> bytes(ring.data() + drained, count);
            taken += count;
            drained += count;
            remaining -= count;
            if (!entry.filtered) {
                if (!give(bytes)) return check;
                continue;
            }
            // Puts the new bytes behind those held back, so the filter sees an instruction whole
            // even when it is split between two rounds. With 4 held and 1,000 new ones it gets
            // 1,004.
            piece.resize(held);
            piece.insert(piece.end(), bytes.begin(), bytes.end());
            const std::uint32_t final =
                X86FilterDecode(&filter, piece.data(), static_cast<std::uint32_t>(piece.size()));
            if (!give(std::span(piece).first(final))) return check;
            held = piece.size() - final;
            std::copy(piece.end() - static_cast<std::ptrdiff_t>(held), piece.end(), piece.begin());
        }
        // No more bytes of this file will come, so what the filter still holds goes out as it
        // stands. For unfiltered entries held is 0 and nothing is passed.
        if (!give(std::span(piece).first(held))) return check;
        // Taken over the bytes as given to the sink, after the x86 filter was undone. A mismatch
        // ends the whole pass, so goodEntries always counts an unbroken run from the first entry.
        if (crc.value() != entry.crc) {
            damage(&entry, archive.streamOffset + consumed,
                   fmt::format("CRC-32 of the decoded file is {:08X}, the table says {:08X}", crc.value(), entry.crc));
            return check;
        }
        ++check.goodEntries;
        if (!sink(entry, {}, true)) return check;
    }

    // Past the last entry: the end marker (if any), then the closing magic.
    while (!ended) {
        std::uint32_t used = 0;
        last = LzmaDecode(decoder.get(), stream.data() + consumed, static_cast<std::uint32_t>(stream.size() - consumed),
                          true, &used);
        consumed += used;
        // Goes on only while no byte beyond the last entry has appeared. Surplus output leaves the
        // loop with a status other than STREAM_END and is reported below.
        if (last == LZMA_DECODE_OUTPUT_FULL && decoder->outPos == taken) continue;
        ended = true;
    }
    const std::uint64_t end = archive.streamOffset + consumed;
    // Only Strict, because every file has already passed its CRC by now.
    if (last != LZMA_DECODE_STREAM_END)
        check.problems.push_back(
            {Severity::Strict, archive.kind, {}, end, "the stream does not end cleanly behind its last entry"});
    else if (end + 4 != archiveEnd)
        check.problems.push_back({Severity::Strict,
                                  archive.kind,
                                  {},
                                  end,
                                  end + 4 < archiveEnd
                                      ? fmt::format("{} lie between the stream's end and the closing magic",
                                                    Plural(archiveEnd - 4 - end, "byte"))
                                      : std::string("the stream runs into the closing magic")});
    return check;
}

namespace {

// The archive's bytes at the same offsets as in the file: a buffer that
// holds only them, seen through a span that starts at the archive.
struct ArchiveCopy {
    std::vector<std::uint8_t> bytes;
    bool ok = false;
};

ArchiveCopy CopyArchive(const ByteSource& file, const Archive& archive) {
    ArchiveCopy copy;
    try {
        copy.bytes.resize(archive.size);
    } catch (const std::bad_alloc&) {
        return copy;
    }
    // A failed read and a failed allocation look the same to the callers: ok stays false.
    copy.ok = static_cast<bool>(file.ReadAt(archive.offset, copy.bytes));
    return copy;
}

// Offsets found in the copy, moved back to the file's.
void MoveProblems(std::vector<Problem>& problems, std::size_t from, std::uint64_t by) {
    // Starts at from, so that problems which already carry file offsets are not moved a second
    // time.
    for (std::size_t i = from; i < problems.size(); ++i) problems[i].offset += by;
}

}  // namespace

void ReadSolidArchive(const ByteSource& file, Archive& archive, Layout& layout, const LayoutOptions& options) {
    const auto copy = CopyArchive(file, archive);
    if (!copy.ok) {
        archive.format = ArchiveFormat::Solid;
        layout.problems.push_back(
            {Severity::Damage,
             archive.kind,
             {},
             archive.offset,
             fmt::format("the solid archive of {} cannot be read", Plural(archive.size, "byte"))});
        return;
    }
    // Works on a copy whose offset is 0, matching the buffer, while archive keeps the real offset
    // needed for moving things back.
    Archive local = archive;
    local.offset = 0;
    // Counted before reading, to tell what this archive adds from what other archives left in
    // layout.
    const std::size_t problems = layout.problems.size(), entries = layout.entries.size();
    ReadSolidArchive(copy.bytes, local, layout, options);
    MoveProblems(layout.problems, problems, archive.offset);
    for (std::size_t i = entries; i < layout.entries.size(); ++i) layout.entries[i].tableOffset += archive.offset;
    local.offset = archive.offset;
    // Without a readable table streamOffset was never set and must not be moved. Otherwise an
    // archive at 5,000 with a headerLength of 100 goes from 100 to 5,100.
    if (local.tableRead) local.streamOffset += archive.offset;
    archive = local;
}

SolidCheck DecodeSolidArchive(const ByteSource& file, const Archive& archive, std::span<const Entry> entries,
                              const SolidSink& sink) {
    const auto copy = CopyArchive(file, archive);
    if (!copy.ok) {
        SolidCheck check;
        check.problems.push_back({Severity::Damage,
                                  archive.kind,
                                  {},
                                  archive.offset,
                                  fmt::format("the solid archive of {} cannot be read", Plural(archive.size, "byte"))});
        return check;
    }
    Archive local = archive;
    local.offset = 0;
    // The reverse of the shift made when reading: the stream's place is now counted from the
    // archive's start. The entries can be passed as they are, since decoding does not use their
    // offsets.
    local.streamOffset = archive.streamOffset - archive.offset;
    auto check = DecodeSolidArchive(copy.bytes, local, entries, sink);
    MoveProblems(check.problems, 0, archive.offset);
    return check;
}

}  // namespace sfx::package
