#include "sfx/package/archive_writer.h"

#include <algorithm>
#include <new>

#include <fmt/format.h>

#include "sfx/parallel/largest_first_work.h"
#include "format/block_decoder.h"
#include "format/solid_archive.h"
#include "format/x86_filter.h"
#include "sfx/package/solid_reader.h"
#include "sfx/package/solid_writer.h"
#include "sfx/encoder/block_compressor.h"

namespace sfx::package {
namespace {

// The block must come back exactly: same bytes, stream ending at its last byte.
Status VerifyBlock(const ArchiveInput& file, std::span<const std::uint8_t> data, std::span<const std::uint8_t> stream,
                   int level) {
    auto check = ByteBuffer::Allocate(data.size());
    if (!check) return IoError(fmt::format("out of memory while checking the block of {}", file.shownName));
    const DecodeResult r = DecodeBlock(stream.data(), static_cast<std::uint32_t>(stream.size()), check->data(),
                                       static_cast<std::uint32_t>(check->size()));
    if (r.status == DECODE_OK && r.consumed == stream.size() && r.written == data.size() &&
        std::equal(check->data(), check->data() + check->size(), data.begin()))
        return Ok{};
    return DamagedError(fmt::format(
        "internal error: the block compressed from {} at level {} does not decode "
        "back to it (decoder status {}, {} of {} bytes, {} of {} stream bytes); "
        "nothing was written",
        file.shownName, level, static_cast<int>(r.status), r.written, data.size(), r.consumed, stream.size()));
}

struct PackedFile {
    std::uint32_t unpackedSize = 0;
    std::vector<std::uint8_t> stream;
};

class BlockWriter : public ArchiveWriter {
public:
    BlockWriter(const ArchiveWriterSettings& settings, ArchiveWriterHost& host)
        : settings_(settings), host_(host), level_(settings.level < 0 ? encoder::DefaultLevel() : settings.level) {}

    Result<std::uint64_t> Write(ArchiveKind kind, std::span<const ArchiveInput> files, InstallerFile& output) override {
        std::vector<std::string> names;
        std::vector<std::uint64_t> sizes;
        for (const auto& f : files) {
            names.push_back(f.storedName);
            sizes.push_back(f.size);
        }
        if (auto s = output.BeginArchive(kind, names); !s) return s.error();
        // The compressor reports bytes from inside each file; a file counts once compressed.
        const encoder::CompressProgress compressed = [&](std::uint64_t bytes) { host_.Compressed(bytes, 0); };
        std::optional<Error> failure;
        std::uint64_t packedBytes = 0;
        commands::RunLargestFirst<Result<PackedFile>>(
            sizes, settings_.threads,
            [&](std::size_t i) {
                auto packed = Pack(files[i], compressed);
                host_.Compressed(0, 1);
                return packed;
            },
            [&](std::size_t i, Result<PackedFile>&& packed) {
                if (!packed) {
                    failure = packed.error();
                    return false;
                }
                if (auto s = output.AddBlock(packed->unpackedSize, packed->stream); !s) {
                    failure = s.error();
                    return false;
                }
                const std::uint64_t blockLength = BLOCK_HEADER_SIZE + packed->stream.size();
                packedBytes += blockLength;
                if (auto concern = EntryMemoryConcern(packed->unpackedSize, blockLength)) {
                    const std::string text = fmt::format("{}: {}", files[i].shownName, concern->message);
                    if (concern->fatal) {
                        failure = DamagedError(text);
                        return false;
                    }
                    host_.Warning(text);
                }
                host_.Stored(files[i], blockLength);
                return true;
            });
        if (failure) return *failure;
        if (auto s = output.EndArchive(); !s) return s.error();
        return packedBytes;
    }

    std::uint64_t TableLength(std::span<const std::string> names) const override { return EntryTableLength(names); }
    std::uint64_t TableLimit() const override { return MAX_TABLE_LENGTH; }

private:
    Result<PackedFile> Pack(const ArchiveInput& file, const encoder::CompressProgress& progress) {
        try {
            auto input = host_.Open(file);
            if (!input) return input.error();
            auto data = (*input)->ReadAll();
            if (!data) return data.error();
            PackedFile packed;
            packed.unpackedSize = static_cast<std::uint32_t>(data->size());
            packed.stream = encoder::CompressBlock(data->span(), level_, progress);
            if (settings_.verify)
                if (auto s = VerifyBlock(file, data->span(), packed.stream, level_); !s) return s.error();
            return packed;
        } catch (const std::bad_alloc&) {
            return IoError(fmt::format("out of memory while compressing {}", file.shownName));
        }
    }

    ArchiveWriterSettings settings_;
    ArchiveWriterHost& host_;
    int level_;
};

// Files of a solid archive are read and compressed in pieces of this size:
// memory stays the encoder's plus the compressed archive, whatever the files' sizes.
constexpr std::size_t kPiece = 1u << 20;

struct SolidBuilt {
    std::vector<std::uint8_t> bytes;
    std::uint64_t streamBytes = 0;
};

// Every entry decoded again with the installer's own decoder, its CRC checked.
Status VerifySolid(const SolidBuilt& built, ArchiveKind kind, std::size_t count) {
    Layout layout;
    Archive archive{};
    archive.kind = kind;
    archive.size = static_cast<std::uint32_t>(built.bytes.size());
    ReadSolidArchive(built.bytes, archive, layout);
    std::string problem;
    if (!layout.problems.empty()) problem = layout.problems.front().message;
    else if (layout.entries.size() != count)
        problem = fmt::format("the table holds {} of {} entries", layout.entries.size(), count);
    else {
        const auto check = DecodeSolidArchive(built.bytes, archive, layout.entries,
                                              [](const Entry&, std::span<const std::uint8_t>, bool) { return true; });
        if (!check.problems.empty())
            problem = fmt::format("entry \"{}\": {}", check.problems.front().entry, check.problems.front().message);
    }
    if (problem.empty()) return Ok{};
    return DamagedError(
        fmt::format("internal error: the {} archive does not decode back to its files ({}); "
                    "nothing was written",
                    ArchiveKindName(kind), problem));
}

class SolidWriter : public ArchiveWriter {
public:
    SolidWriter(const ArchiveWriterSettings& settings, ArchiveWriterHost& host) : settings_(settings), host_(host) {}

    Result<std::uint64_t> Write(ArchiveKind kind, std::span<const ArchiveInput> files, InstallerFile& output) override {
        Result<SolidBuilt> built = [&]() -> Result<SolidBuilt> {
            try {
                return Build(kind, files);
            } catch (const std::bad_alloc&) {
                return IoError(fmt::format("out of memory while compressing the {} archive", ArchiveKindName(kind)));
            }
        }();
        if (!built) return built.error();
        // Reported for the right archive kind even when it holds no files.
        if (auto s = output.AddArchive(kind, built->bytes); !s) return s.error();
        return built->streamBytes;
    }

    std::uint64_t TableLength(std::span<const std::string> names) const override { return SolidTableLength(names); }
    std::uint64_t TableLimit() const override { return MAX_SOLID_TABLE_LENGTH; }

private:
    Result<SolidBuilt> Build(ArchiveKind kind, std::span<const ArchiveInput> files) {
        std::vector<std::string> names;
        std::uint64_t total = 0;
        for (const auto& f : files) {
            names.push_back(f.storedName);
            total += f.size;
        }
        const auto order = SolidOrder(names);
        std::uint32_t filtered = 0;
        while (filtered < order.size() && TakesX86Filter(names[order[filtered]])) ++filtered;

        SolidSettings settings;
        settings.level = settings_.level < 0 ? kSolidDefaultLevel : settings_.level;
        settings.dictionarySize = SolidDictionarySize(total);
        auto stream = SolidStream::Create(settings);
        if (!stream) return stream.error();

        std::vector<SolidTableEntry> table;
        std::vector<std::uint8_t> buffer;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const ArchiveInput& file = files[order[k]];
            const bool filter = k < filtered;
            auto input = host_.Open(file);
            if (!input) return input.error();
            SolidCrc crc;
            X86FilterState state;
            X86FilterInit(&state);
            std::size_t held = 0;  // filtered bytes waiting for the next piece
            for (;;) {
                auto piece = (*input)->Next(buffer, held, kPiece);
                if (!piece) return piece.error();
                crc.Update(*piece);
                host_.Compressed(piece->size(), 0);
                if (!filter) {
                    if (piece->empty()) break;
                    if (auto s = stream->Add(*piece); !s) return s.error();
                    continue;
                }
                // The filter converts in place and holds back up to four bytes
                // of a call whose operand is not complete; at the end they go as they are.
                const std::size_t have = held + piece->size();
                const std::uint32_t final =
                    piece->empty() ? static_cast<std::uint32_t>(have)
                                   : X86FilterEncode(&state, buffer.data(), static_cast<std::uint32_t>(have));
                if (auto s = stream->Add(std::span(buffer).first(final)); !s) return s.error();
                held = have - final;
                std::copy(buffer.begin() + final, buffer.begin() + static_cast<std::ptrdiff_t>(have), buffer.begin());
                if (piece->empty()) break;
            }
            host_.Compressed(0, 1);
            table.push_back({file.storedName, static_cast<std::uint32_t>(file.size), crc.value()});
            host_.Stored(file, std::nullopt);
        }
        auto packed = stream->Finish();
        if (!packed) return packed.error();
        SolidBuilt built;
        built.streamBytes = packed->size();
        built.bytes = EncodeSolidArchive(settings, filtered, table, *packed);
        if (built.bytes.size() > kMaxFormatSize) return DamagedError("the archive would be 4 GiB or more");
        if (settings_.verify)
            if (auto s = VerifySolid(built, kind, files.size()); !s) return s.error();
        return built;
    }

    ArchiveWriterSettings settings_;
    ArchiveWriterHost& host_;
};

}  // namespace

std::unique_ptr<ArchiveWriter> MakeArchiveWriter(const ArchiveWriterSettings& settings, ArchiveWriterHost& host) {
    if (settings.format == ArchiveFormat::Solid) return std::make_unique<SolidWriter>(settings, host);
    return std::make_unique<BlockWriter>(settings, host);
}

}  // namespace sfx::package
