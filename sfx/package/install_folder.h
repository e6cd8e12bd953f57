// The sub-folder the stub creates in the folder the user picks: its program
// file's name from the last backslash on, less its last four characters,
// whatever they are ("setup.exe" gives "setup", "installer" gives "insta").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sfx::package {

struct InstallFolder {
    bool defined;       // false for names of one or two characters, which the stub does not handle
    std::string name;   // empty: files go straight into the chosen folder (a three-character name)
};

// fileName is the installer's file name on the host (any folder part is dropped).
InstallFolder InstallFolderFor(std::string_view fileName);

}  // namespace sfx::package
