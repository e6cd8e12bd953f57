// sfx build: APPDIR (and --system DIR) into an installer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>

#include <fmt/format.h>

#include "cli/progress.h"
#include "commands/build_inputs.h"
#include "commands/commands.h"
#include "commands/entry_table_use.h"
#include "commands/largest_first_work.h"
#include "commands/solid_build.h"
#include "format/block_decoder.h"
#include "cli/safe_text.h"
#include "output/output_path.h"
#include "package/byte_buffer.h"
#include "package/install_folder.h"
#include "package/installer_file_reader.h"
#include "package/installer_layout.h"
#include "package/installer_writer.h"
#include "package/plural.h"
#include "sfx/encoder/block_compressor.h"
#include "package/pe_image.h"
#include "stub/embedded_stub.h"
#include "stub/execution_level.h"
#include "stub/stub_marker.h"

namespace sfx::commands {
namespace {

namespace fs = std::filesystem;
using package::ArchiveKind;

struct PackedFile {
    std::uint32_t unpackedSize = 0;
    std::vector<std::uint8_t> stream;
};

std::string Shown(const fs::path& path) { return cli::ShownText(path.string()); }

Result<package::ByteBuffer> ReadInput(const InputFile& file, bool follow) {
    // O_NONBLOCK: a file swapped for a named pipe since it was listed must not block the open.
    int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return IoError(fmt::format("cannot open {}: {}", Shown(file.path), std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != file.size) {
        ::close(fd);
        return DamagedError(fmt::format("{} changed while the installer was being built", Shown(file.path)));
    }
    auto buffer = package::ByteBuffer::Allocate(file.size);
    if (!buffer) {
        ::close(fd);
        return IoError(fmt::format("out of memory while reading {}", Shown(file.path)));
    }
    auto& data = *buffer;
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : 0;
            ::close(fd);
            if (e) return IoError(fmt::format("cannot read {}: {}", Shown(file.path), std::strerror(e)));
            return DamagedError(fmt::format("{} changed while the installer was being built", Shown(file.path)));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return std::move(*buffer);
}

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
        auto data = ReadInput(file, options.followSymlinks);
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

bool Inside(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    const auto p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    const auto f = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    auto [fi, pi] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    return fi == f.end() || (std::next(fi) == f.end() && fi->empty());
}

// The stub that reads this build's archives (--solid makes both solid): the
// embedded one of their format, or --stub FILE, read into stubFile, once it
// has shown itself to be a stub of sfx for that format.
Result<std::span<const std::uint8_t>> ChooseStub(const BuildOptions& options,
                                                 std::optional<package::ByteBuffer>& stubFile) {
    const auto format = options.solid ? stub::StubFormat::Solid : stub::StubFormat::Block;
    if (options.stubFile.empty()) {
        const auto embedded = stub::EmbeddedStub(format);
        if (embedded.empty()) return UsageError("this sfx was built without embedded stubs; give --stub FILE");
        return embedded;
    }
    auto reader = package::InstallerFileReader::Open(options.stubFile);
    if (!reader) return reader.error();
    if (reader->size() > package::kMaxFormatSize)
        return UsageError(fmt::format("the stub {} is 4 GiB or more", cli::ShownText(options.stubFile)));
    stubFile = package::ByteBuffer::Allocate(static_cast<std::size_t>(reader->size()));
    if (!stubFile) return IoError("out of memory while reading the stub");
    if (auto s = reader->ReadAt(0, stubFile->span()); !s) return s.error();
    if (stubFile->span().empty())
        return UsageError(fmt::format("the stub {} is empty", cli::ShownText(options.stubFile)));
    if (auto s = stub::CheckStubFile(stubFile->span(), options.stubFile, format); !s) return s.error();
    return std::span<const std::uint8_t>(stubFile->span());
}

}  // namespace

int RunBuild(const BuildOptions& options, cli::Console& console) {
    const auto started = std::chrono::steady_clock::now();
    auto codePage = CodePage::Open(options.codepage);
    if (!codePage) return console.Fail(codePage.error());
    const int level = options.level < 0 ? encoder::DefaultLevel() : options.level;
    const unsigned threads = ThreadCount(options.threads);

    for (const auto& folder : {options.appDir, options.systemDir})
        if (!folder.empty() && Inside(options.output, folder))
            return console.Fail(
                UsageError(fmt::format("the output {} lies inside {}, which is being stored; write it elsewhere",
                                       cli::ShownText(options.output), cli::ShownText(folder))));
    // What is at -o is looked at before any work: only a regular file is replaced.
    if (auto s = output::CheckOutputPath(options.output); !s) return console.Fail(s.error());

    // The stub first: a missing or unfitting one should not cost a whole compression run.
    std::optional<package::ByteBuffer> stubFile;
    auto chosen = ChooseStub(options, stubFile);
    if (!chosen) return console.Fail(chosen.error());
    std::span<const std::uint8_t> stub = *chosen;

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

    if (options.solid) return RunSolidBuild(options, inputs, stub, console);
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
    // The compressor reports bytes from inside each file; a file counts once compressed.
    const encoder::CompressProgress compressed = [&](std::uint64_t bytes) { progress.Advance(bytes); };
    std::vector<std::string> tableUse;

    for (ArchiveKind kind : {ArchiveKind::Application, ArchiveKind::System}) {
        if (kind == ArchiveKind::System && options.systemDir.empty()) break;
        std::vector<const InputFile*> files;
        std::vector<std::string> names;
        std::vector<std::uint64_t> sizes;
        for (const auto& f : inputs.files)
            if (f.archive == kind) {
                files.push_back(&f);
                names.push_back(f.storedName);
                sizes.push_back(f.size);
            }
        tableUse.push_back(fmt::format("{} entry table: {}", package::ArchiveKindName(kind),
                                       TableUse(package::EntryTableLength(names))));
        if (auto s = output->BeginArchive(kind, names); !s) return console.Fail(s.error());
        std::optional<Error> failure;
        RunLargestFirst<Result<PackedFile>>(
            sizes, threads,
            [&](std::size_t i) {
                auto packed = Pack(*files[i], options, level, compressed);
                progress.Advance(0, 1);
                return packed;
            },
            [&](std::size_t i, Result<PackedFile>&& packed) {
                if (!packed) {
                    failure = packed.error();
                    return false;
                }
                if (auto s = output->AddBlock(packed->unpackedSize, packed->stream); !s) {
                    failure = s.error();
                    return false;
                }
                packedBytes += BLOCK_HEADER_SIZE + packed->stream.size();
                if (auto concern =
                        package::EntryMemoryConcern(packed->unpackedSize, BLOCK_HEADER_SIZE + packed->stream.size())) {
                    const std::string text = fmt::format("{}: {}", files[i]->path.string(), concern->message);
                    if (concern->fatal) {
                        failure = DamagedError(text);
                        return false;
                    }
                    console.Warning(text);
                }
                if (options.verbose && !console.quiet())
                    fmt::print("{:>12} {:>12}  {}\n", files[i]->size, BLOCK_HEADER_SIZE + packed->stream.size(),
                               Shown(files[i]->path));
                return true;
            });
        if (failure) {
            progress.Finish();
            return console.Fail(*failure);
        }
        if (auto s = output->EndArchive(); !s) return console.Fail(s.error());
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
        fmt::print(
            "{}: {}{}, {} bytes packed into {} ({:.1f}%); installer of {} bytes (stub {} bytes) "
            "in {:.2f} s ({:.1f} MB/s)\n",
            cli::ShownText(options.output), package::Plural(n, "file"),
            systemFiles ? fmt::format(" ({} for the system folder)", systemFiles) : std::string(), totalBytes,
            packedBytes, totalBytes ? 100.0 * static_cast<double>(packedBytes) / static_cast<double>(totalBytes) : 0.0,
            output->size(), stub.size(), seconds, seconds > 0 ? static_cast<double>(totalBytes) / 1e6 / seconds : 0.0);
        for (const auto& line : tableUse) fmt::print("{}\n", line);
    }
    return cli::kExitOk;
}

}  // namespace sfx::commands
