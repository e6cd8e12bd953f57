#include "package/installer_layout.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <new>

#include <fmt/format.h>

#include "format/block_decoder.h"
#include "format/solid_archive.h"
#include "package/entry_name.h"
#include "package/entry_text.h"
#include "package/name_clashes.h"
#include "package/target_path.h"
#include "package/pe_image.h"
#include "package/plural.h"
#include "package/solid_reader.h"

namespace sfx::package {
namespace {

// Signing tools start the certificate table at a multiple of this.
constexpr std::uint64_t kAlignment = 8;

std::string MagicText(const std::uint8_t* p) {
    return fmt::format("{:02X} {:02X} {:02X} {:02X}", p[0], p[1], p[2], p[3]);
}

// Text from the file, safe to print: bytes outside printable ASCII as \xNN.
std::string Printable(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '\\') out += ch;
        else
            out += fmt::format("\\x{:02X}", c);
    }
    return out;
}

const CodePage& DefaultCodePage() {
    static const CodePage codePage = *CodePage::Open(CodePage::kDefault);
    return codePage;
}

class LayoutReader {
public:
    LayoutReader(const ByteSource& file, const LayoutOptions& options)
        : file_(file),
          codePage_(options.codePage ? *options.codePage : DefaultCodePage()),
          folder_(options.folder.value_or(InstallFolder{true, {}, {}})) {
        layout_.fileSize = file.size();
    }

    Layout Read() {
        if (!ReadTrailer()) return std::move(layout_);
        for (auto& archive : layout_.archives) {
            ReadArchive(archive);
            // Only a failed read stops the loop; a damaged archive does not keep the next one from
            // being read.
            if (layout_.readError) break;
        }
        return std::move(layout_);
    }

private:
    // The first bytes of the file, where a program's headers are.
    std::vector<std::uint8_t> Head() {
        // At most 64 KiB. A failed read gives an empty vector, the same as an empty file would, so
        // callers have to look at readError to tell them apart.
        std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(file_.size(), 64u << 10)));
        if (!Fetch(0, head)) head.clear();
        return head;
    }

    // Bytes of the file; false (and the layout's readError set) when they
    // cannot be read, which ends the reading.
    bool Fetch(std::uint64_t offset, std::span<std::uint8_t> out) {
        if (auto s = file_.ReadAt(offset, out); !s) {
            layout_.readError = s.error();
            return false;
        }
        return true;
    }

    void Add(Severity severity, std::optional<ArchiveKind> archive, std::string entry, std::uint64_t offset,
             std::string message) {
        layout_.problems.push_back({severity, archive, std::move(entry), offset, std::move(message)});
    }

    // Whether a trailer ending at `end` places its archives inside the file in front of it.
    bool Plausible(std::uint64_t end) {
        // Tested first because the unsigned subtraction below would wrap.
        if (end < TRAILER_SIZE) return false;
        std::uint8_t bytes[TRAILER_SIZE];
        if (!Fetch(end - TRAILER_SIZE, bytes)) return false;
        PayloadTrailer t{};
        ReadPayloadTrailer(bytes, &t);
        // The sum is an upper bound and not an exact match, since filler may lie between the last
        // archive and the trailer. Widening the first size makes the whole sum 64-bit, so three
        // large 32-bit sizes cannot wrap.
        return t.stubSize != 0 &&
               static_cast<std::uint64_t>(t.stubSize) + t.applicationSize + t.systemSize <= end - TRAILER_SIZE;
    }

    // A file signed before its length was a multiple of 8: the signing tool
    // put zeros between the trailer and the certificate table, and the
    // installer, which reads the 12 bytes right before the table, misses it.
    void ExplainUnalignedSignature(std::uint64_t tableOffset) {
        if (Plausible(tableOffset)) return;
        for (std::uint64_t zeros = 1; zeros < kAlignment && zeros + TRAILER_SIZE <= tableOffset; ++zeros) {
            std::uint8_t byte = 0;
            if (!Fetch(tableOffset - zeros, {&byte, 1}) || byte != 0) return;
            if (Plausible(tableOffset - zeros)) {
                Add(Severity::Damage, std::nullopt, {}, tableOffset - zeros,
                    fmt::format("the installer was signed while its length was not a multiple of 8: the signing "
                                "tool put {} between the trailer and the certificate table, and the installer, which "
                                "reads its trailer from the 12 bytes right before that table, will not find it; "
                                "build it again with sfx build (which pads installers to a multiple of 8) and sign "
                                "that",
                                Plural(zeros, "zero byte")));
                return;
            }
        }
    }

    bool ReadTrailer() {
        const std::uint64_t size = file_.size();
        if (size < TRAILER_SIZE) {
            Add(Severity::Damage, std::nullopt, {}, 0,
                fmt::format("not an installer: {} is too short to hold the 12-byte trailer", Plural(size, "byte")));
            return false;
        }
        layout_.hasTrailer = true;
        std::uint64_t payloadEnd = size;
        if (auto headers = ReadPeHeaders(Head()))
            if (auto table = CertificateTableAtEnd(*headers, size, TRAILER_SIZE)) {
                layout_.signature = Signature{table->address, table->size};
                payloadEnd = table->address;
                ExplainUnalignedSignature(payloadEnd);
            }
        if (layout_.readError) return false;
        const std::uint64_t trailerOffset = payloadEnd - TRAILER_SIZE;
        layout_.trailerOffset = trailerOffset;
        std::uint8_t trailerBytes[TRAILER_SIZE];
        if (!Fetch(trailerOffset, trailerBytes)) return false;
        ReadPayloadTrailer(trailerBytes, &layout_.trailer);
        const auto& t = layout_.trailer;
        if (t.stubSize == 0) {
            Add(Severity::Damage, std::nullopt, {}, trailerOffset + 8,
                "stubSize in the trailer is 0: the installer stops at once (\"Buffer size is NULL\")");
            return false;
        }
        std::uint8_t mz[2] = {0, 0};
        if (t.stubSize >= 2 && t.stubSize <= trailerOffset && !Fetch(0, mz)) return false;
        if (t.stubSize >= 2 && t.stubSize <= trailerOffset && (mz[0] != 'M' || mz[1] != 'Z'))
            Add(Severity::Warning, std::nullopt, {}, 0,
                "the program in front of the archives does not begin with \"MZ\"");

        std::uint64_t offset = t.stubSize;
        struct Part {
            ArchiveKind kind;
            std::uint32_t size;
        };
        const Part parts[] = {{ArchiveKind::Application, t.applicationSize}, {ArchiveKind::System, t.systemSize}};
        for (const auto& part : parts) {
            if (part.kind == ArchiveKind::System && part.size == 0) break;
            const std::uint64_t end = offset + part.size;
            if (end > size) {
                Add(Severity::Damage, part.kind, {}, trailerOffset,
                    fmt::format("the trailer places the {} archive at offsets {} to {}, beyond the end of the "
                                "file ({} bytes): not an installer, or a truncated one",
                                ArchiveKindName(part.kind), offset, end, size));
                break;
            }
            // The installer copies out only archives that lie wholly between
            // its image and the trailer, and none behind one that does not.
            if (end > trailerOffset) {
                Add(Severity::Damage, part.kind, {}, trailerOffset,
                    fmt::format(
                        "the {} archive (offsets {} to {}) overlaps the trailer; the installer installs "
                        "nothing from it{}",
                        ArchiveKindName(part.kind), offset, end,
                        part.kind == ArchiveKind::Application && t.systemSize ? " or from the system archive" : ""));
                break;
            }
            Archive archive{};
            archive.kind = part.kind;
            archive.offset = offset;
            archive.size = part.size;
            layout_.archives.push_back(archive);
            offset = end;
        }
        // Up to 7 zeros there are the filler that aligns the installer's end for signing.
        bool filler = false;
        if (offset <= trailerOffset && trailerOffset - offset < kAlignment) {
            std::uint8_t gap[kAlignment] = {};
            if (!Fetch(offset, {gap, static_cast<std::size_t>(trailerOffset - offset)})) return false;
            filler = std::all_of(gap, gap + (trailerOffset - offset), [](std::uint8_t b) { return b == 0; });
        }
        if (layout_.archives.size() == (t.systemSize ? 2u : 1u) && offset < trailerOffset && !filler)
            Add(Severity::Warning, std::nullopt, {}, offset,
                fmt::format("{} between the last archive and the trailer are ignored",
                            Plural(trailerOffset - offset, "byte")));
        return true;
    }

    void ReadArchive(Archive& archive) {
        const auto kind = archive.kind;
        const std::uint64_t archiveSize = archive.size;
        const bool system = kind == ArchiveKind::System;
        if (archiveSize < ARCHIVE_HEADER_SIZE) {
            Add(Severity::Damage, kind, {}, archive.offset,
                fmt::format("archive of {} is too short for its 12-byte header", Plural(archiveSize, "byte")));
            return;
        }
        std::uint8_t headerBytes[ARCHIVE_HEADER_SIZE];
        if (!Fetch(archive.offset, headerBytes)) return;
        ArchiveHeader header{};
        ReadArchiveHeader(headerBytes, &header);
        if (header.magic == SOLID_ARCHIVE_MAGIC) {
            ReadSolidArchive(file_, archive, layout_);
            return;
        }
        if (header.magic != ARCHIVE_MAGIC) {
            Add(Severity::Damage, kind, {}, archive.offset,
                fmt::format("archive header begins with {}, not \"WP32\"", MagicText(headerBytes)));
            return;
        }
        archive.archiveLength = header.archiveLength;
        archive.headerLength = header.headerLength;
        if (header.headerLength < ARCHIVE_HEADER_SIZE) {
            Add(Severity::Damage, kind, {}, archive.offset + 8,
                fmt::format("headerLength {} is shorter than the 12-byte header", header.headerLength));
            return;
        }
        const std::uint32_t tableLength = header.headerLength - ARCHIVE_HEADER_SIZE;
        if (tableLength > MAX_TABLE_LENGTH) {
            Add(Severity::Damage, kind, {}, archive.offset + 8,
                fmt::format("headerLength {} gives an entry table of {} characters, more than {}", header.headerLength,
                            tableLength, MAX_TABLE_LENGTH));
            return;
        }
        if (header.headerLength > archiveSize) {
            Add(Severity::Damage, kind, {}, archive.offset + ARCHIVE_HEADER_SIZE,
                fmt::format("entry table of {} is cut short by the end of the archive ({} bytes)",
                            Plural(tableLength, "character"), archiveSize));
            return;
        }
        // The stub holds the table as a zero-terminated text: a zero byte ends it.
        std::string table(tableLength, '\0');
        if (!Fetch(archive.offset + ARCHIVE_HEADER_SIZE, {reinterpret_cast<std::uint8_t*>(table.data()), table.size()}))
            return;
        archive.tableRead = true;
        const std::uint64_t tableStart = archive.offset + ARCHIVE_HEADER_SIZE;
        if (auto zero = table.find('\0'); zero != std::string::npos)
            Add(Severity::Strict, kind, {}, tableStart + zero,
                "the entry table holds a zero byte; the installer reads no further");

        TableReader reader{};
        StartTable(&reader, table.c_str());
        std::uint64_t blockStart = header.headerLength;  // relative to the archive
        std::size_t expectedText = 0;                    // where the next entry's "<" belongs
        NameClashes names(codePage_);
        char name[MAX_NAME_LENGTH + 1];
        for (;;) {
            const std::uint32_t before = reader.position;
            std::uint32_t blockLength = 0;
            const TableStatus status = ReadTableEntry(&reader, name, &blockLength);
            if (status == TABLE_END) break;
            const std::uint32_t lt = FindText(before, table.c_str(), "<");  // from 1
            const std::uint64_t ltOffset = tableStart + (lt ? lt - 1 : 0);
            if (status == TABLE_DAMAGED) {
                Add(Severity::Damage, kind, {}, ltOffset, DescribeDamagedEntry(table, lt));
                return;
            }
            if (lt - 1 > expectedText)
                Add(Severity::Strict, kind, name, tableStart + expectedText,
                    fmt::format("{} in the entry table before this entry belong to no entry",
                                Plural(lt - 1 - expectedText, "character")));
            else if (lt - 1 < expectedText)
                Add(Severity::Strict, kind, name, ltOffset,
                    "this entry begins inside the previous entry's block length");
            const std::size_t digitsAt = lt + std::strlen(name) + 1;  // index of the first digit
            expectedText = digitsAt + 8;
            const std::string_view digits(table.data() + digitsAt, 8);
            if (!std::all_of(digits.begin(), digits.end(),
                             [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
                Add(Severity::Strict, kind, name, tableStart + digitsAt,
                    fmt::format("block length \"{}\" is not eight hexadecimal digits", Printable(digits)));

            Entry entry{};
            entry.archive = kind;
            entry.name = name;
            entry.tableOffset = ltOffset;
            entry.blockOffset = archive.offset + blockStart;
            entry.blockLength = blockLength;
            entry.intact = true;

            if (auto reason = RefusalReason(entry.name, system); !reason.empty()) {
                Add(Severity::Damage, kind, entry.name, entry.tableOffset,
                    "the installer refuses this name: it " + reason);
                entry.intact = false;
            } else if (auto fault = TargetPathFault(entry.name, kind, folder_, codePage_); !fault.empty()) {
                Add(Severity::Damage, kind, entry.name, entry.tableOffset,
                    "the installer cannot write it: it " + fault);
                entry.intact = false;
            } else {
                const auto clash = names.Check(entry.name);
                const auto other = QuotedName(clash.other, codePage_);
                using Kind = NameClashes::Kind;
                if (clash.kind == Kind::SameFile) {
                    Add(Severity::Strict, kind, entry.name, entry.tableOffset,
                        fmt::format("names the same file as the earlier entry {} (Windows ignores letter case); the "
                                    "later one replaces it",
                                    other));
                } else if (clash.kind == Kind::FileIsFolder) {
                    Add(Severity::Damage, kind, entry.name, entry.tableOffset,
                        fmt::format("the installer cannot write it: the earlier entry {} makes a folder of this name "
                                    "(Windows ignores letter case)",
                                    other));
                    entry.intact = false;
                } else if (clash.kind == Kind::FolderIsFile) {
                    Add(Severity::Damage, kind, entry.name, entry.tableOffset,
                        fmt::format("the installer cannot write it: its folder {} is the file of the earlier entry {} "
                                    "(Windows ignores letter case)",
                                    QuotedName(clash.folder, codePage_), other));
                    entry.intact = false;
                }
                if (entry.intact) names.Add(entry.name);
            }
            if (blockLength < BLOCK_HEADER_SIZE) {
                Add(Severity::Damage, kind, entry.name, entry.blockOffset,
                    fmt::format("block length {} is shorter than its 12-byte header", blockLength));
                entry.intact = false;
                blockStart += blockLength;
                layout_.entries.push_back(std::move(entry));
                if (blockStart > archiveSize) return;  // and it runs past the archive's end
                continue;
            }
            if (blockStart + blockLength > archiveSize) {
                Add(Severity::Damage, kind, entry.name, entry.blockOffset,
                    fmt::format("block of {} is cut short by the end of the archive at offset {}",
                                Plural(blockLength, "byte"), archive.offset + archiveSize));
                entry.intact = false;
                layout_.entries.push_back(std::move(entry));
                return;  // nothing behind it can be located
            }
            std::uint8_t block[BLOCK_HEADER_SIZE];
            if (!Fetch(entry.blockOffset, block)) return;
            BlockHeader blockHeader{};
            ReadBlockHeader(block, &blockHeader);
            if (blockHeader.magic != ARCHIVE_MAGIC) {
                Add(Severity::Damage, kind, entry.name, entry.blockOffset,
                    fmt::format("block begins with {}, not \"WP32\"", MagicText(block)));
                entry.intact = false;
            } else {
                entry.unpackedSize = blockHeader.unpackedSize;
                std::memcpy(entry.extension.data(), blockHeader.extension, 4);
                if (auto concern = EntryMemoryConcern(entry.unpackedSize, blockLength))
                    Add(concern->fatal ? Severity::Strict : Severity::Warning, kind, entry.name, entry.blockOffset,
                        concern->message);
            }
            blockStart += blockLength;
            layout_.entries.push_back(std::move(entry));
        }
        archive.complete = true;
        if (expectedText < table.size() && table.find('\0') == std::string::npos)
            Add(Severity::Strict, kind, {}, tableStart + expectedText,
                fmt::format("{} at the end of the entry table belong to no entry",
                            Plural(table.size() - expectedText, "character")));
        CheckClosing(archive, blockStart);
    }

    void CheckClosing(const Archive& archive, std::uint64_t end) {
        const auto kind = archive.kind;
        const std::uint64_t archiveSize = archive.size;
        if (archive.archiveLength != archiveSize)
            Add(Severity::Strict, kind, {}, archive.offset + 4,
                fmt::format("archiveLength is {}, but the trailer gives the archive {}", archive.archiveLength,
                            Plural(archiveSize, "byte")));
        const std::uint64_t at = archive.offset + end;
        std::uint8_t closing[4] = {0, 0, 0, 0};
        if (end + 4 <= archiveSize && !Fetch(at, closing)) return;
        if (end + 4 > archiveSize || ReadLe32(closing) != ARCHIVE_MAGIC) {
            Add(Severity::Strict, kind, {}, at, "the closing \"WP32\" is missing behind the last block");
            return;
        }
        if (end + 4 < archiveSize)
            Add(Severity::Strict, kind, {}, at + 4,
                fmt::format("{} follow the closing \"WP32\" inside the archive",
                            Plural(archiveSize - end - 4, "byte")));
    }

    // The table reader only says "damaged"; say which of its reasons applies.
    static std::string DescribeDamagedEntry(const std::string& table, std::uint32_t lt) {
        const std::uint32_t bar = lt ? FindText(lt, table.c_str(), "|") : 0;
        if (lt && bar) {
            const std::uint32_t nameLength = bar - lt - 1;
            if (nameLength == 0) return "entry table damaged: an entry with an empty name";
            if (nameLength > MAX_NAME_LENGTH)
                return fmt::format("entry table damaged: an entry name of {} characters, more than {}", nameLength,
                                   MAX_NAME_LENGTH);
            const std::size_t digits = std::strlen(table.c_str()) - bar;
            if (digits < 8)
                return fmt::format("entry table damaged: the last entry's block length has {} of its 8 digits", digits);
        }
        return "entry table damaged";
    }

    const ByteSource& file_;
    const CodePage& codePage_;
    InstallFolder folder_;
    Layout layout_;
};

std::string_view DecodeStatusText(DecodeStatus status) {
    switch (status) {
        case DECODE_OK: return "ok";
        case DECODE_INPUT_EXHAUSTED: return "the stream runs past the end of its block";
        case DECODE_BAD_OFFSET: return "a match reaches before the start of the file";
        case DECODE_REPEAT_BEFORE_MATCH: return "a repeat of the last offset comes before any match";
        case DECODE_OUTPUT_OVERRUN: return "the stream yields more bytes than unpackedSize";
        case DECODE_EARLY_END: return "the stream ends before unpackedSize bytes";
    }
    return "the stream is malformed";
}

}  // namespace

std::string_view ArchiveKindName(ArchiveKind kind) {
    return kind == ArchiveKind::Application ? "application" : "system";
}

std::size_t Layout::Count(Severity severity) const {
    return static_cast<std::size_t>(
        std::count_if(problems.begin(), problems.end(), [&](const Problem& p) { return p.severity == severity; }));
}

std::optional<MemoryConcern> EntryMemoryConcern(std::uint64_t unpackedSize, std::uint64_t blockLength) {
    if (unpackedSize > MAX_BUFFER_SIZE || blockLength > MAX_BUFFER_SIZE)
        return MemoryConcern{
            fmt::format("the installer cannot hold this file: it needs one buffer of {} bytes and allocates none "
                        "of 2 GiB or more; it shows \"Error\" and installs nothing from here on",
                        std::max(unpackedSize, blockLength)),
            true};
    if (unpackedSize + blockLength > kComfortableEntryMemory)
        return MemoryConcern{
            fmt::format("the installer holds this file and its block in memory at once ({} MiB); beyond {} MiB "
                        "that may fail in a 32-bit process, and it then shows \"Error\"",
                        (unpackedSize + blockLength) >> 20, kComfortableEntryMemory >> 20),
            false};
    return std::nullopt;
}

Layout ReadLayout(const ByteSource& file, const LayoutOptions& options) { return LayoutReader(file, options).Read(); }
Layout ReadLayout(std::span<const std::uint8_t> file, const LayoutOptions& options) {
    // The temporary MemorySource lives until the inner call has returned, so the reader's
    // reference to it holds during the whole reading.
    return ReadLayout(MemorySource(file), options);
}

std::span<const std::uint8_t> BlockStream(std::span<const std::uint8_t> file, const Entry& entry) {
    return file.subspan(entry.blockOffset + BLOCK_HEADER_SIZE, entry.blockLength - BLOCK_HEADER_SIZE);
}

std::uint64_t DecodeFootprint(const Entry& entry) {
    return static_cast<std::uint64_t>(entry.unpackedSize) + (entry.blockLength - BLOCK_HEADER_SIZE);
}

DecodedEntry DecodeEntry(const ByteSource& file, const Entry& entry) {
    DecodedEntry out;
    auto problem = [&](Severity severity, std::uint64_t offset, std::string message) {
        out.problems.push_back({severity, entry.archive, entry.name, offset, std::move(message)});
    };
    const std::uint32_t streamSize = entry.blockLength - BLOCK_HEADER_SIZE;
    const std::uint64_t streamOffset = entry.blockOffset + BLOCK_HEADER_SIZE;
    auto stream = ByteBuffer::Allocate(streamSize);
    auto data = stream ? ByteBuffer::Allocate(entry.unpackedSize) : std::nullopt;
    if (!data) {
        problem(Severity::Damage, entry.blockOffset + 4,
                fmt::format("cannot allocate the {} bytes of unpackedSize", entry.unpackedSize));
        return out;
    }
    if (auto s = file.ReadAt(streamOffset, stream->span()); !s) {
        out.readError = s.error();
        return out;
    }
    const DecodeResult r = DecodeBlock(stream->data(), streamSize, data->data(), entry.unpackedSize);
    if (r.status != DECODE_OK) {
        problem(Severity::Damage, streamOffset + r.consumed,
                fmt::format("{} (after {} of {} bytes)", DecodeStatusText(r.status), r.written, entry.unpackedSize));
        return out;
    }
    out.data = std::move(*data);
    out.ok = true;
    if (r.consumed != streamSize)
        problem(Severity::Strict, streamOffset + r.consumed,
                fmt::format("the stream ends {} before the end of its block", Plural(streamSize - r.consumed, "byte")));
    return out;
}

DecodedEntry DecodeEntry(std::span<const std::uint8_t> file, const Entry& entry) {
    return DecodeEntry(MemorySource(file), entry);
}

}  // namespace sfx::package
