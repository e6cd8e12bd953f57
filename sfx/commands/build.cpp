// sfx build: APPDIR (and --system-dir DIR) into an installer, its archives
// in block or solid format.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "cli/progress.h"
#include "commands/build_inputs.h"
#include "commands/commands.h"
#include "commands/entry_table_use.h"
#include "commands/largest_first_work.h"
#include "format/block_decoder.h"
#include "cli/safe_text.h"
#include "output/output_path.h"
#include "package/byte_buffer.h"
#include "package/install_folder.h"
#include "package/installer_file_reader.h"
#include "package/archive_layout.h"
#include "package/solid_reader.h"
#include "package/solid_writer.h"
#include "format/solid_archive.h"
#include "format/x86_filter.h"
#include "package/installer_writer.h"
#include "package/plural.h"
#include "sfx/encoder/block_compressor.h"
#include "package/pe_image.h"
#include "stub/embedded_stub.h"
#include "stub/execution_level.h"

namespace sfx::commands {
namespace {

namespace fs = std::filesystem;
using package::ArchiveKind;

struct PackedFile {
    std::uint32_t unpackedSize = 0;
    std::vector<std::uint8_t> stream;
};

std::string Shown(const fs::path& path) { return cli::ShownText(path.string()); }

// The block must come back exactly: same bytes, stream ending at its last byte.
Status Verify(const InputFile& file, std::span<const std::uint8_t> data, std::span<const std::uint8_t> stream,
              int level) {
    auto check = package::ByteBuffer::Allocate(data.size());
    if (!check) return IoError(fmt::format("out of memory while checking the block of {}", Shown(file.path)));
    const DecodeResult r = DecodeBlock(stream.data(), static_cast<std::uint32_t>(stream.size()), check->data(),
                                       static_cast<std::uint32_t>(check->size()));
    if (r.status == DECODE_OK && r.consumed == stream.size() && r.written == data.size() &&
        std::equal(check->data(), check->data() + check->size(), data.begin()))
        return Ok{};
    return DamagedError(fmt::format(
        "internal error: the block compressed from {} at level {} does not decode "
        "back to it (decoder status {}, {} of {} bytes, {} of {} stream bytes); "
        "nothing was written",
        Shown(file.path), level, static_cast<int>(r.status), r.written, data.size(), r.consumed, stream.size()));
}

Result<PackedFile> Pack(const InputFile& file, const BuildOptions& options, int level,
                        const encoder::CompressProgress& progress) {
    try {
        InputReader reader;
        if (auto s = reader.Open(file, options.followSymlinks); !s) return s.error();
        auto data = reader.ReadAll();
        if (!data) return data.error();
        PackedFile packed;
        packed.unpackedSize = static_cast<std::uint32_t>(data->size());
        packed.stream = encoder::CompressBlock(data->span(), level, progress);
        if (options.verify)
            if (auto s = Verify(file, data->span(), packed.stream, level); !s) return s.error();
        return packed;
    } catch (const std::bad_alloc&) {
        return IoError(fmt::format("out of memory while compressing {}", Shown(file.path)));
    }
}

// Files of a solid archive are read and compressed in pieces of this size:
// memory stays the encoder's plus the compressed archive, whatever the files' sizes.
constexpr std::size_t kPiece = 1u << 20;

struct BuiltArchive {
    std::vector<std::uint8_t> bytes;
    std::uint64_t streamBytes = 0;
};

// Every entry decoded again with the installer's own decoder, its CRC checked.
Status VerifySolid(const BuiltArchive& built, ArchiveKind kind, std::size_t count) {
    package::Layout layout;
    package::Archive archive{};
    archive.kind = kind;
    archive.size = static_cast<std::uint32_t>(built.bytes.size());
    package::ReadSolidArchive(built.bytes, archive, layout);
    std::string problem;
    if (!layout.problems.empty()) problem = layout.problems.front().message;
    else if (layout.entries.size() != count)
        problem = fmt::format("the table holds {} of {} entries", layout.entries.size(), count);
    else {
        const auto check = package::DecodeSolidArchive(
            built.bytes, archive, layout.entries,
            [](const package::Entry&, std::span<const std::uint8_t>, bool) { return true; });
        if (!check.problems.empty())
            problem = fmt::format("entry \"{}\": {}", check.problems.front().entry, check.problems.front().message);
    }
    if (problem.empty()) return Ok{};
    return DamagedError(
        fmt::format("internal error: the {} archive does not decode back to its files ({}); "
                    "nothing was written",
                    package::ArchiveKindName(kind), problem));
}

Result<BuiltArchive> BuildSolidArchive(ArchiveKind kind, std::span<const InputFile* const> files,
                                       const BuildOptions& options, cli::Console& console, cli::Progress& progress) {
    std::vector<std::string> names;
    std::uint64_t total = 0;
    for (const auto* f : files) {
        names.push_back(f->storedName);
        total += f->size;
    }
    const auto order = package::SolidOrder(names);
    std::uint32_t filtered = 0;
    while (filtered < order.size() && package::TakesX86Filter(names[order[filtered]])) ++filtered;

    package::SolidSettings settings;
    settings.level = options.level < 0 ? package::kSolidDefaultLevel : options.level;
    settings.dictionarySize = package::SolidDictionarySize(total);
    auto stream = package::SolidStream::Create(settings);
    if (!stream) return stream.error();

    std::vector<package::SolidTableEntry> table;
    std::vector<std::uint8_t> buffer;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const InputFile& file = *files[order[k]];
        const bool filter = k < filtered;
        InputReader reader;
        if (auto s = reader.Open(file, options.followSymlinks); !s) return s.error();
        package::SolidCrc crc;
        X86FilterState state;
        X86FilterInit(&state);
        std::size_t held = 0;  // filtered bytes waiting for the next piece
        for (;;) {
            auto piece = reader.Next(buffer, held, kPiece);
            if (!piece) return piece.error();
            crc.Update(*piece);
            progress.Advance(piece->size(), 0);
            if (!filter) {
                if (piece->empty()) break;
                if (auto s = stream->Add(*piece); !s) return s.error();
                continue;
            }
            // The filter converts in place and holds back up to four bytes
            // of a call whose operand is not complete; at the end they go as they are.
            const std::size_t have = held + piece->size();
            const std::uint32_t final = piece->empty()
                                            ? static_cast<std::uint32_t>(have)
                                            : X86FilterEncode(&state, buffer.data(), static_cast<std::uint32_t>(have));
            if (auto s = stream->Add(std::span(buffer).first(final)); !s) return s.error();
            held = have - final;
            std::copy(buffer.begin() + final, buffer.begin() + static_cast<std::ptrdiff_t>(have), buffer.begin());
            if (piece->empty()) break;
        }
        progress.Advance(0, 1);
        table.push_back({file.storedName, static_cast<std::uint32_t>(file.size), crc.value()});
        if (options.verbose && !console.quiet()) console.Print("{:>12}  {}\n", file.size, Shown(file.path));
    }
    auto packed = stream->Finish();
    if (!packed) return packed.error();
    BuiltArchive built;
    built.streamBytes = packed->size();
    built.bytes = package::EncodeSolidArchive(settings, filtered, table, *packed);
    if (built.bytes.size() > package::kMaxFormatSize) return DamagedError("the archive would be 4 GiB or more");
    if (options.verify)
        if (auto s = VerifySolid(built, kind, files.size()); !s) return s.error();
    return built;
}


// One archive of the installer made from its files, in the format asked for;
// the rest of the build does not ask which.
class ArchiveBuilder {
public:
    virtual ~ArchiveBuilder() = default;
    // Writes the archive of files (in table order) into output; returns its packed bytes.
    virtual Result<std::uint64_t> Build(ArchiveKind kind, std::span<const InputFile* const> files,
                                        package::InstallerFile& output) = 0;
    // "41,233 of 64,999 characters (63.4%)" for these names.
    virtual std::string TableUseOf(std::span<const std::string> names) const = 0;
};

// A block per file, compressed in parallel, largest first, written in table order.
class BlockBuilder : public ArchiveBuilder {
public:
    BlockBuilder(const BuildOptions& options, cli::Console& console, cli::Progress& progress)
        : options_(options),
          console_(console),
          progress_(progress),
          level_(options.level < 0 ? encoder::DefaultLevel() : options.level),
          threads_(ThreadCount(options.threads)) {}

    Result<std::uint64_t> Build(ArchiveKind kind, std::span<const InputFile* const> files,
                                package::InstallerFile& output) override {
        std::vector<std::string> names;
        std::vector<std::uint64_t> sizes;
        for (const auto* f : files) {
            names.push_back(f->storedName);
            sizes.push_back(f->size);
        }
        if (auto s = output.BeginArchive(kind, names); !s) return s.error();
        // The compressor reports bytes from inside each file; a file counts once compressed.
        const encoder::CompressProgress compressed = [&](std::uint64_t bytes) { progress_.Advance(bytes); };
        std::optional<Error> failure;
        std::uint64_t packedBytes = 0;
        RunLargestFirst<Result<PackedFile>>(
            sizes, threads_,
            [&](std::size_t i) {
                auto packed = Pack(*files[i], options_, level_, compressed);
                progress_.Advance(0, 1);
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
                packedBytes += BLOCK_HEADER_SIZE + packed->stream.size();
                if (auto concern =
                        package::EntryMemoryConcern(packed->unpackedSize, BLOCK_HEADER_SIZE + packed->stream.size())) {
                    const std::string text = fmt::format("{}: {}", Shown(files[i]->path), concern->message);
                    if (concern->fatal) {
                        failure = DamagedError(text);
                        return false;
                    }
                    console_.Warning(text);
                }
                if (options_.verbose && !console_.quiet())
                    console_.Print("{:>12} {:>12}  {}\n", files[i]->size, BLOCK_HEADER_SIZE + packed->stream.size(),
                                   Shown(files[i]->path));
                return true;
            });
        if (failure) return *failure;
        if (auto s = output.EndArchive(); !s) return s.error();
        return packedBytes;
    }

    std::string TableUseOf(std::span<const std::string> names) const override {
        return TableUse(package::EntryTableLength(names));
    }

private:
    const BuildOptions& options_;
    cli::Console& console_;
    cli::Progress& progress_;
    int level_;
    unsigned threads_;
};

// One LZMA stream for all of an archive's files (package/solid_writer.h).
class SolidBuilder : public ArchiveBuilder {
public:
    SolidBuilder(const BuildOptions& options, cli::Console& console, cli::Progress& progress)
        : options_(options), console_(console), progress_(progress) {}

    Result<std::uint64_t> Build(ArchiveKind kind, std::span<const InputFile* const> files,
                                package::InstallerFile& output) override {
        Result<BuiltArchive> built = [&]() -> Result<BuiltArchive> {
            try {
                return BuildSolidArchive(kind, files, options_, console_, progress_);
            } catch (const std::bad_alloc&) {
                return IoError(
                    fmt::format("out of memory while compressing the {} archive", package::ArchiveKindName(kind)));
            }
        }();
        if (!built) return built.error();
        // Reported for the right archive kind even when it holds no files.
        if (auto s = output.AddArchive(kind, built->bytes); !s) return s.error();
        return built->streamBytes;
    }

    std::string TableUseOf(std::span<const std::string> names) const override {
        return TableUse(package::SolidTableLength(names), MAX_SOLID_TABLE_LENGTH);
    }

private:
    const BuildOptions& options_;
    cli::Console& console_;
    cli::Progress& progress_;
};

std::unique_ptr<ArchiveBuilder> MakeBuilder(const BuildOptions& options, cli::Console& console,
                                            cli::Progress& progress) {
    if (options.solid) return std::make_unique<SolidBuilder>(options, console, progress);
    return std::make_unique<BlockBuilder>(options, console, progress);
}

bool Inside(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    const auto p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    const auto f = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    auto [fi, pi] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    return fi == f.end() || (std::next(fi) == f.end() && fi->empty());
}

}  // namespace

int RunBuild(const BuildOptions& options, cli::Console& console) {
    const auto started = std::chrono::steady_clock::now();
    auto codePage = CodePage::Open(options.codepage);
    if (!codePage) return console.Fail(codePage.error());

    for (const auto& folder : {options.appDir, options.systemDir})
        if (!folder.empty() && Inside(options.output, folder))
            return console.Fail(
                UsageError(fmt::format("the output {} lies inside {}, which is being stored; write it elsewhere",
                                       cli::ShownText(options.output), cli::ShownText(folder))));
    // What is at -o is looked at before any work: only a regular file is replaced.
    if (auto s = output::CheckOutputPath(options.output); !s) return console.Fail(s.error());

    // The stub first: a missing one should not cost a whole compression run.
    std::optional<package::ByteBuffer> stubFile;
    std::span<const std::uint8_t> stub = stub::EmbeddedStub();
    if (!options.stubFile.empty()) {
        auto reader = package::InstallerFileReader::Open(options.stubFile);
        if (!reader) return console.Fail(reader.error());
        if (reader->size() > package::kMaxFormatSize)
            return console.Fail(
                UsageError(fmt::format("the stub {} is 4 GiB or more", cli::ShownText(options.stubFile))));
        stubFile = package::ByteBuffer::Allocate(static_cast<std::size_t>(reader->size()));
        if (!stubFile) return console.Fail(IoError("out of memory while reading the stub"));
        if (auto s = reader->ReadAt(0, stubFile->span()); !s) return console.Fail(s.error());
        stub = stubFile->span();
        if (stub.empty())
            return console.Fail(UsageError(fmt::format("the stub {} is empty", cli::ShownText(options.stubFile))));
    } else if (stub.empty()) {
        return console.Fail(UsageError("this sfx was built without an embedded stub; give --stub FILE"));
    }

    // The manifest's execution level, rewritten in the copy that goes into the installer.
    std::vector<std::uint8_t> leveled;
    const auto elevation = options.invoker ? stub::ExecutionLevel::Invoker : stub::ExecutionLevel::Administrator;
    if (stub::ReadExecutionLevel(stub) != elevation) {
        auto rewritten = stub::WithExecutionLevel(stub, elevation);
        if (!rewritten) {
            if (options.invoker) return console.Fail(rewritten.error());
        } else {
            leveled = std::move(*rewritten);
            stub = leveled;
        }
    }
    if (auto headers = package::ReadPeHeaders(stub); headers && headers->Directory(package::kCertificateDirectory).size)
        console.Warning(
            "the stub is signed; its signature does not cover the installer built from it and will not "
            "verify: sign the installer instead");

    InputSet inputs = CollectInputs(options.appDir, options.systemDir, *codePage,
                                    package::InstallFolderFor(options.output), options.followSymlinks, options.solid);
    for (const auto& w : inputs.warnings) console.Warning(w);
    if (!inputs.refusals.empty()) {
        for (const auto& r : inputs.refusals) console.Error(r);
        console.Error(fmt::format("{} refused; nothing was written", package::Plural(inputs.refusals.size(), "input")));
        return cli::kExitDamaged;
    }

    auto output = package::InstallerFile::Create(options.output);
    if (!output) return console.Fail(output.error());
    if (auto s = output->WriteStub(stub); !s) return console.Fail(s.error());

    std::uint64_t totalBytes = 0, packedBytes = 0;
    std::size_t systemFiles = 0;
    for (const auto& f : inputs.files) {
        totalBytes += f.size;
        systemFiles += f.archive == ArchiveKind::System;
    }
    cli::Progress progress(console, "Compressing", totalBytes, inputs.files.size(), "files");
    const auto builder = MakeBuilder(options, console, progress);
    std::vector<std::string> tableUse;
    for (ArchiveKind kind : {ArchiveKind::Application, ArchiveKind::System}) {
        if (kind == ArchiveKind::System && options.systemDir.empty()) break;
        std::vector<const InputFile*> files;
        std::vector<std::string> names;
        for (const auto& f : inputs.files)
            if (f.archive == kind) {
                files.push_back(&f);
                names.push_back(f.storedName);
            }
        tableUse.push_back(fmt::format("{} entry table: {}", package::ArchiveKindName(kind), builder->TableUseOf(names)));
        auto packed = builder->Build(kind, files, *output);
        if (!packed) {
            progress.Finish();
            return console.Fail(packed.error());
        }
        packedBytes += *packed;
    }
    if (auto s = output->Commit(); !s) {
        progress.Finish();
        return console.Fail(s.error());
    }
    progress.Finish();
    if (inputs.files.empty())
        console.Warning(
            fmt::format("{} holds no files: the installer installs nothing", cli::ShownText(options.appDir)));
    if (!console.quiet()) {
        const std::size_t n = inputs.files.size();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        console.Print(
            "{}: {}{}, {} bytes packed into {} ({:.1f}%){}; installer of {} bytes (stub {} bytes) "
            "in {:.2f} s ({:.1f} MB/s)\n",
            cli::ShownText(options.output), package::Plural(n, "file"),
            systemFiles ? fmt::format(" ({} for the system folder)", systemFiles) : std::string(), totalBytes,
            packedBytes, totalBytes ? 100.0 * static_cast<double>(packedBytes) / static_cast<double>(totalBytes) : 0.0,
            options.solid ? " in solid archives" : "", output->size(), stub.size(), seconds, seconds > 0 ? static_cast<double>(totalBytes) / 1e6 / seconds : 0.0);
        for (const auto& line : tableUse) console.Print("{}\n", line);
    }
    return cli::kExitOk;
}

}  // namespace sfx::commands
