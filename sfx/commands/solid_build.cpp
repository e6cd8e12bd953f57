/*
 * Writes an installer as the stub followed by one solid archive for the application files and, if
 * a system folder is set, a second for the system files. Each archive is built whole in memory:
 * files are read in pieces, checksummed, filtered where they take the x86 filter, and fed to a
 * single compressed stream. The result can then be decoded again as a check before it is appended
 * to the output. Commit comes last, after every archive has been added, and any earlier failure
 * returns without it.
 */
#include "commands/solid_build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "cli/progress.h"
#include "format/solid_archive.h"
#include "format/x86_filter.h"
#include "package/installer_writer.h"
#include "package/solid_reader.h"
#include "package/solid_writer.h"

namespace sfx::commands {
namespace {

using package::ArchiveKind;

// Files are read and compressed in pieces of this size: memory stays the
// encoder's plus the compressed archive, whatever the files' sizes.
constexpr std::size_t kPiece = 1u << 20;

// Reads one file in pieces and fails if its length is not the size collected earlier. Open must
// succeed before Next is called. Use one object per file: Open neither closes an earlier
// descriptor nor resets done_. The InputFile is kept by pointer and must outlive the reader.
class InputReader {
public:
    ~InputReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    Status Open(const InputFile& file, bool follow) {
        file_ = &file;
        // Without follow, O_NOFOLLOW makes the open fail when the last part of the path is a
        // symbolic link.
        fd_ = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
        if (fd_ < 0) return IoError(fmt::format("cannot open {}: {}", file.path.string(), std::strerror(errno)));
        struct stat st {};
        // fstat asks about the open descriptor, not the path, so the check holds for the very file
        // that is read below.
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != file.size)
            return Changed();
        return Ok{};
    }
    // The next piece, empty at the end; the end must come exactly at the size collected.
    Result<std::span<std::uint8_t>> Next(std::vector<std::uint8_t>& buffer, std::size_t offset) {
        // A file of 2.5 MiB gives pieces of 1, 1 and 0.5 MiB, then an empty one that marks the
        // end.
        const std::uint64_t left = file_->size - done_;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
        // Resizing keeps the first offset bytes, which the caller still needs, but may move the
        // buffer, so a span from an earlier call is no longer valid.
        buffer.resize(offset + want);
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::read(fd_, buffer.data() + offset + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return IoError(fmt::format("cannot read {}: {}", file_->path.string(), std::strerror(errno)));
            // End of file before the piece is full means the file has shrunk.
            if (n == 0) return Changed();
            got += static_cast<std::size_t>(n);
        }
        done_ += got;
        // All collected bytes are read, so one more read must return 0. A byte here means the file
        // has grown; a read error is reported as a change too.
        if (want == 0) {
            std::uint8_t extra;
            if (::read(fd_, &extra, 1) != 0) return Changed();
        }
        return std::span(buffer).subspan(offset, want);
    }

private:
    Error Changed() const {
        return DamagedError(fmt::format("{} changed while the installer was being built", file_->path.string()));
    }
    const InputFile* file_ = nullptr;
    int fd_ = -1;
    std::uint64_t done_ = 0;
};

// bytes is the complete archive that goes into the installer; streamBytes counts the compressed
// stream alone and feeds the packing ratio.
struct BuiltArchive {
    std::vector<std::uint8_t> bytes;
    std::uint64_t streamBytes = 0;
};

// Every entry decoded again with the installer's own decoder, its CRC checked.
Status Verify(const BuiltArchive& built, ArchiveKind kind, std::size_t count) {
    package::Layout layout;
    package::Archive archive{};
    archive.kind = kind;
    // The cast to 32 bits relies on BuildArchive comparing the size with kMaxFormatSize before it
    // calls Verify.
    archive.size = static_cast<std::uint32_t>(built.bytes.size());
    package::ReadSolidArchive(built.bytes, archive, layout);
    std::string problem;
    // The count is compared before decoding because the decoder is given just the entries read
    // from the table; a lost entry would otherwise go unnoticed.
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

Result<BuiltArchive> BuildArchive(ArchiveKind kind, std::span<const InputFile* const> files,
                                  const BuildOptions& options, bool listFiles, cli::Progress& progress) {
    std::vector<std::string> names;
    std::uint64_t total = 0;
    for (const auto* f : files) {
        names.push_back(f->storedName);
        total += f->size;
    }
    // order holds indices into files. Only the leading run of names that take the filter is
    // counted, and the archive records that one number, so whether a file is filtered depends on
    // its position: with filtered at 2, files k = 0 and 1 are.
    const auto order = package::SolidOrder(names);
    std::uint32_t filtered = 0;
    while (filtered < order.size() && package::TakesX86Filter(names[order[filtered]])) ++filtered;

    package::SolidSettings settings;
    // A negative level means none was chosen.
    settings.level = options.level < 0 ? package::kSolidDefaultLevel : options.level;
    // The dictionary is sized from the sum of all files, which is why the sizes are added up
    // before the stream exists.
    settings.dictionarySize = package::SolidDictionarySize(total);
    auto stream = package::SolidStream::Create(settings);
    if (!stream) return stream.error();

    std::vector<package::SolidTableEntry> table;
    std::vector<std::uint8_t> buffer;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const InputFile& file = *files[order[k]];
        const bool filter = k < filtered;
        // Declared inside the loop so that its destructor closes each file before the next is
        // opened. The checksum and filter state start fresh per file as well, while the stream
        // runs on.
        InputReader reader;
        if (auto s = reader.Open(file, options.followSymlinks); !s) return s.error();
        package::SolidCrc crc;
        X86FilterState state;
        X86FilterInit(&state);
        std::size_t held = 0;  // filtered bytes waiting for the next piece
        for (;;) {
            auto piece = reader.Next(buffer, held);
            if (!piece) return piece.error();
            // Must come before the filter, which overwrites the buffer: the checksum is that of
            // the original bytes. The piece excludes the held bytes in front of it, so none is
            // counted twice.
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
            // If 1048576 bytes are in the buffer and the filter finishes 1048573, the last 3 move
            // to the front and the next piece is read in behind them at offset 3.
            held = have - final;
            std::copy(buffer.begin() + final, buffer.begin() + static_cast<std::ptrdiff_t>(have), buffer.begin());
            if (piece->empty()) break;
        }
        progress.Advance(0, 1);
        // Rows are added in stream order, not in the order of files, so that each row matches the
        // data at its place in the stream.
        table.push_back({file.storedName, static_cast<std::uint32_t>(file.size), crc.value()});
        if (listFiles) fmt::print("{:>12}  {}\n", file.size, file.path.string());
    }
    auto packed = stream->Finish();
    if (!packed) return packed.error();
    BuiltArchive built;
    built.streamBytes = packed->size();
    built.bytes = package::EncodeSolidArchive(settings, filtered, table, *packed);
    if (built.bytes.size() > package::kMaxFormatSize) return DamagedError("the archive would be 4 GiB or more");
    if (options.verify)
        if (auto s = Verify(built, kind, files.size()); !s) return s.error();
    return built;
}

}  // namespace

int RunSolidBuild(const BuildOptions& options, const InputSet& inputs, std::span<const std::uint8_t> stub,
                  cli::Console& console) {
    auto output = package::InstallerFile::Create(options.output);
    if (!output) return console.Fail(output.error());
    if (auto s = output->WriteStub(stub); !s) return console.Fail(s.error());

    std::uint64_t totalBytes = 0, packedBytes = 0;
    std::size_t systemFiles = 0;
    for (const auto& f : inputs.files) {
        totalBytes += f.size;
        // The comparison adds 1 for a system file and 0 for any other.
        systemFiles += f.archive == ArchiveKind::System;
    }
    cli::Progress progress(console, "Compressing", totalBytes, inputs.files.size(), "files");
    for (ArchiveKind kind : {ArchiveKind::Application, ArchiveKind::System}) {
        // System is last in the list, so leaving the loop skips nothing else.
        if (kind == ArchiveKind::System && options.systemDir.empty()) break;
        std::vector<const InputFile*> files;
        for (const auto& f : inputs.files)
            if (f.archive == kind) files.push_back(&f);
        // Compression holds the whole archive in memory, so running out is turned into an ordinary
        // error that names the archive.
        Result<BuiltArchive> built = [&]() -> Result<BuiltArchive> {
            try {
                return BuildArchive(kind, files, options, options.verbose && !console.quiet(), progress);
            } catch (const std::bad_alloc&) {
                return IoError(
                    fmt::format("out of memory while compressing the {} archive", package::ArchiveKindName(kind)));
            }
        }();
        if (built) {
            // Reported for the right archive kind even when it holds no files.
            if (auto s = output->AddArchive(kind, built->bytes); !s) built = s.error();
        }
        if (!built) {
            progress.Finish();
            return console.Fail(built.error());
        }
        packedBytes += built->streamBytes;
    }
    if (auto s = output->Commit(); !s) {
        progress.Finish();
        return console.Fail(s.error());
    }
    progress.Finish();
    if (inputs.files.empty())
        console.Warning(fmt::format("{} holds no files: the installer installs nothing", options.appDir));
    if (!console.quiet()) {
        const std::size_t n = inputs.files.size();
        // 1000 bytes packed into 250 print as 25.0%; with no input bytes the ratio is set to 0.0
        // to avoid dividing by zero.
        fmt::print(
            "{}: {} file{}{}, {} bytes packed into {} ({:.1f}%) in solid archives; installer of {} bytes "
            "(stub {} bytes)\n",
            options.output, n, n == 1 ? "" : "s",
            systemFiles ? fmt::format(" ({} for the system folder)", systemFiles) : std::string(), totalBytes,
            packedBytes, totalBytes ? 100.0 * static_cast<double>(packedBytes) / static_cast<double>(totalBytes) : 0.0,
            output->size(), stub.size());
    }
    return cli::kExitOk;
}

}  // namespace sfx::commands
