#include "sfx/stub/stub_marker.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "sfx/cli/safe_text.h"
#include "format/archive_format.h"
#include "format/solid_archive.h"

namespace sfx::stub {
namespace {

constexpr std::string_view kSignature = "WP32STUB";

std::optional<StubFormat> FormatOfMagic(std::uint32_t magic) {
    if (magic == ARCHIVE_MAGIC) return StubFormat::Block;
    if (magic == SOLID_ARCHIVE_MAGIC) return StubFormat::Solid;
    return std::nullopt;
}

bool BeginsWithMz(std::span<const std::uint8_t> image) {
    return image.size() >= 2 && image[0] == 'M' && image[1] == 'Z';
}

StubFormat Other(StubFormat format) { return format == StubFormat::Solid ? StubFormat::Block : StubFormat::Solid; }

}  // namespace

std::string_view StubFormatName(StubFormat format) { return format == StubFormat::Solid ? "solid" : "block"; }

std::string_view StubFileName(StubFormat format) {
    return format == StubFormat::Solid ? "stub-solid.exe" : "stub-block.exe";
}

std::optional<StubFormat> ReadStubMarker(std::span<const std::uint8_t> image) {
    if (!BeginsWithMz(image) || image.size() < kStubMarkerOffset + kStubMarkerSize) return std::nullopt;
    const auto marker = image.subspan(kStubMarkerOffset, kStubMarkerSize);
    if (!std::equal(kSignature.begin(), kSignature.end(), marker.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
        return std::nullopt;
    return FormatOfMagic(ReadLe32(marker.data() + kSignature.size()));
}

Status CheckStubFile(std::span<const std::uint8_t> stub, std::string_view shownName, StubFormat needed) {
    const std::string name = cli::ShownText(shownName);
    const std::string ours = fmt::format("give {} from sfx's build, or leave --stub out", StubFileName(needed));
    if (!BeginsWithMz(stub))
        return UsageError(
            fmt::format("the stub {} is not a Windows program (it does not begin with \"MZ\"); {}", name, ours));
    const auto format = ReadStubMarker(stub);
    if (!format)
        return UsageError(fmt::format(
            "the stub {} is not a stub of sfx (it has no sfx format marker at offset 0x28): another program "
            "would not install the archives; {}",
            name, ours));
    const package::Layout layout = package::ReadLayout(stub);
    if (!layout.archives.empty())
        return UsageError(
            fmt::format("the stub {} is an installer (archives and a trailer stand behind its program), not a stub; {}",
                        name, ours));
    if (*format != needed)
        return UsageError(fmt::format(
            "the stub {} reads {} archives, and this installer's are {} ({}); give {}", name, StubFormatName(*format),
            StubFormatName(needed), needed == StubFormat::Solid ? "--solid" : "without --solid", StubFileName(needed)));
    return Ok{};
}

std::vector<package::Problem> StubProblems(const package::ByteSource& file, const package::Layout& layout) {
    std::vector<package::Problem> problems;
    if (layout.archives.empty()) return problems;
    std::array<std::uint8_t, kStubMarkerOffset + kStubMarkerSize> head{};
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), layout.trailer.stubSize));
    if (!file.ReadAt(0, std::span(head).first(length))) return problems;
    const auto format = ReadStubMarker(std::span(head).first(length));
    if (!format) {
        problems.push_back({package::Severity::Damage,
                            std::nullopt,
                            {},
                            kStubMarkerOffset,
                            "the program in front of the archives is not a stub of sfx (it has no sfx format "
                            "marker): it would not install them"});
        return problems;
    }
    for (const auto& archive : layout.archives) {
        std::uint8_t magic[4];
        if (!file.ReadAt(archive.offset, magic)) continue;
        const auto archiveFormat = FormatOfMagic(ReadLe32(magic));
        if (!archiveFormat || *archiveFormat == *format) continue;  // a damaged magic is the layout's to report
        problems.push_back(
            {package::Severity::Damage,
             archive.kind,
             {},
             archive.offset,
             fmt::format("the stub in front of the archives reads {} archives only: it would take this {} "
                         "archive for a damaged one and install none of its files (build the installer again "
                         "with sfx, which puts {} in front of {} archives)",
                         StubFormatName(*format), StubFormatName(Other(*format)), StubFileName(Other(*format)),
                         StubFormatName(Other(*format)))});
    }
    return problems;
}

}  // namespace sfx::stub
