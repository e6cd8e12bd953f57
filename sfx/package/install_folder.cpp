#include "sfx/package/install_folder.h"

namespace sfx::package {

InstallFolder InstallFolderFor(std::string_view fileName) {
    if (auto slash = fileName.find_last_of('/'); slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    // On Windows the stub sees the same name; a backslash would end its folder part there.
    if (auto bs = fileName.find_last_of('\\'); bs != std::string_view::npos) fileName.remove_prefix(bs + 1);
    // The stub cuts four characters from "\" + name.
    if (fileName.size() < 3) return {false, {}, {}};
    if (fileName.size() == 3) return {true, {}, {}};
    InstallFolder folder{true, {}, std::string(fileName.substr(0, fileName.size() - 4))};
    std::string name = folder.cut;
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    folder.degenerate = !folder.cut.empty() && name.empty();
    folder.name = std::move(name);
    return folder;
}

}  // namespace sfx::package
