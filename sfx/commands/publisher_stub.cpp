#include "sfx/commands/publisher_stub.h"

#include <fmt/format.h>

#include "sfx/cli/safe_text.h"
#include "sfx/package/byte_buffer.h"
#include "sfx/package/installer_file_reader.h"
#include "sfx/package/publisher_resources.h"

namespace sfx::commands {
namespace {

// Far above any real icon (256x256 in 32 bits is 256 KiB unpacked, less as PNG).
constexpr std::uint64_t kMaxIconFileSize = 16u << 20;

Result<std::vector<package::IconImage>> ReadIcon(const std::string& path) {
    const std::string shown = cli::ShownText(path);
    auto reader = package::InstallerFileReader::Open(path);
    if (!reader) return reader.error();
    if (reader->size() > kMaxIconFileSize)
        return DamagedError(fmt::format("the icon {} has {} bytes; an icon file of more than {} MiB is not taken",
                                        shown, reader->size(), kMaxIconFileSize >> 20));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(reader->size()));
    if (auto s = reader->ReadAt(0, bytes); !s) return s.error();
    auto images = package::ParseIconFile(bytes);
    if (!images) return DamagedError(fmt::format("the icon {} is refused: {}", shown, images.error().message));
    return images;
}

}  // namespace

bool WantsPublisherResources(const BuildOptions& options) {
    return !options.iconFile.empty() || !options.versionInfo.empty();
}

Result<std::vector<std::uint8_t>> PublisherStub(const BuildOptions& options, std::span<const std::uint8_t> stub) {
    package::PublisherResources resources;
    if (!options.versionInfo.empty()) {
        auto version = package::ParseVersionSettings(options.versionInfo);
        if (!version) return version.error();
        resources.version = std::move(*version);
    }
    if (!options.iconFile.empty()) {
        auto icon = ReadIcon(options.iconFile);
        if (!icon) return icon.error();
        resources.icon = std::move(*icon);
    }
    return package::WithPublisherResources(stub, resources);
}

}  // namespace sfx::commands
