// The files that go into an installer: found under APPDIR (recursively) and
// directly in the system folder, in a stable sorted order, each with its
// stored name; and every reason to refuse one, found before anything is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "package/codepage.h"
#include "package/install_folder.h"
#include "package/installer_layout.h"

namespace sfx::commands {

struct InputFile {
    std::filesystem::path path;  // on the host
    std::string storedName;      // "\docs\a.txt" in the code page
    std::uint64_t size = 0;
    package::ArchiveKind archive = package::ArchiveKind::Application;
};

struct InputSet {
    std::vector<InputFile> files;       // application files first, each archive sorted
    std::vector<std::string> refusals;  // one message per refused file or archive
    std::vector<std::string> warnings;
};

// With solid, the entry table's limit is that of solid archives.
// Names of one folder level sort by their bytes; a folder's files come where
// its name sorts, so the order is that of the paths' component lists.
// folder is the sub-folder the output's name gives, for the limit on target paths.
InputSet CollectInputs(const std::filesystem::path& appDir, const std::filesystem::path& systemDir,
                       const CodePage& codePage, const package::InstallFolder& folder, bool followSymlinks,
                       bool solid = false);

}  // namespace sfx::commands
