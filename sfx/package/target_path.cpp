#include "sfx/package/target_path.h"

#include <fmt/format.h>

#include "sfx/cli/safe_text.h"
#include "format/archive_format.h"

namespace sfx::package {
namespace {

constexpr std::string_view kShortestSystemFolder = "C:\\WINNT\\system32";

}  // namespace

std::size_t ShortestTargetFolder(ArchiveKind kind, const InstallFolder& folder, const CodePage& codePage) {
    if (kind == ArchiveKind::System) return kShortestSystemFolder.size();
    // The stub appends "\" and the cut name as it is; Windows trims it only later.
    if (!folder.defined || folder.degenerate || folder.cut.empty()) return 2;
    const auto stored = codePage.FromUtf8(folder.cut);
    return 2 + 1 + (stored ? stored->size() : folder.cut.size());
}

std::string TargetPathFault(std::string_view name, ArchiveKind kind, const InstallFolder& folder,
                            const CodePage& codePage) {
    const std::size_t shortest = ShortestTargetFolder(kind, folder, codePage);
    if (shortest + name.size() <= MAX_TARGET_PATH_LENGTH) return {};
    if (kind == ArchiveKind::System)
        return fmt::format(
            "can never be installed: in the system folder, at the shortest \"{}\", its path would be "
            "{} characters, and the installer writes at most {}",
            kShortestSystemFolder, shortest + name.size(), MAX_TARGET_PATH_LENGTH);
    return fmt::format(
        "can never be installed: even into a drive's root, {}its path would be {} characters, and "
        "the installer writes at most {}",
        shortest > 2 ? fmt::format("in the sub-folder {}, ", cli::QuotedText(folder.cut)) : std::string(),
        shortest + name.size(), MAX_TARGET_PATH_LENGTH);
}

}  // namespace sfx::package
