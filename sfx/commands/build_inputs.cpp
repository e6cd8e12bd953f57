#include "commands/build_inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include <fmt/format.h>

#include "commands/entry_table_use.h"
#include "package/entry_name.h"
#include "package/installer_writer.h"

namespace sfx::commands {
namespace {

using package::ArchiveKind;

// Names stored above this leave little room for the destination folder:
// the stub's target paths stop at 255 characters.
constexpr std::size_t kLongNameWarning = 200;

std::string FileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

class Collector {
public:
    Collector(const CodePage& codePage, bool follow) : codePage_(codePage), follow_(follow) {}

    void Folder(const std::filesystem::path& root, ArchiveKind kind) {
        struct stat st {};
        if (::stat(root.c_str(), &st) != 0) {
            Refuse(root, std::strerror(errno));
            return;
        }
        if (!S_ISDIR(st.st_mode)) {
            Refuse(root, "is not a folder");
            return;
        }
        const std::size_t first = set_.files.size();
        visited_.clear();
        visited_.insert({st.st_dev, st.st_ino});
        Walk(root, {}, kind);
        CheckCaseClashes(first, kind);
    }

    InputSet Take() { return std::move(set_); }

private:
    void Refuse(const std::filesystem::path& path, std::string_view why) {
        set_.refusals.push_back(fmt::format("{}: {}", path.string(), why));
    }

    void Walk(const std::filesystem::path& folder, const std::vector<std::string>& components, ArchiveKind kind) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            Refuse(folder, fmt::format("cannot read the folder: {}", std::strerror(errno)));
            return;
        }
        std::vector<std::string> names;
        while (dirent* d = ::readdir(dir)) {
            std::string name = d->d_name;
            if (name != "." && name != "..") names.push_back(std::move(name));
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());

        for (const auto& name : names) {
            const auto path = folder / name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) {
                Refuse(path, std::strerror(errno));
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                if (!follow_) {
                    Refuse(path, "is a symbolic link (give --follow-symlinks to store what it points to)");
                    continue;
                }
                if (::stat(path.c_str(), &st) != 0) {
                    Refuse(path, fmt::format("is a symbolic link to nothing usable: {}", std::strerror(errno)));
                    continue;
                }
            }
            auto inner = components;
            inner.push_back(name);
            if (S_ISDIR(st.st_mode)) {
                if (kind == ArchiveKind::System) {
                    Refuse(path, "is a folder; the system archive holds only the files directly in its folder");
                    continue;
                }
                if (!visited_.insert({st.st_dev, st.st_ino}).second) {
                    Refuse(path, "leads back into a folder already being stored (a symbolic link loop)");
                    continue;
                }
                Walk(path, inner, kind);
                visited_.erase({st.st_dev, st.st_ino});
                continue;
            }
            if (!S_ISREG(st.st_mode)) {
                Refuse(path, fmt::format("is {}; only regular files can be stored", FileKind(st.st_mode)));
                continue;
            }
            File(path, inner, static_cast<std::uint64_t>(st.st_size), kind);
        }
    }

    void File(const std::filesystem::path& path, const std::vector<std::string>& components, std::uint64_t size,
              ArchiveKind kind) {
        auto stored = package::StoredNameFor(components, codePage_, kind == ArchiveKind::System);
        if (!stored) {
            Refuse(path, stored.error().message);
            return;
        }
        if (size > package::kMaxFormatSize) {
            Refuse(path, fmt::format("is {} bytes long; the installer stores files below 4 GiB", size));
            return;
        }
        if (size > MAX_BUFFER_SIZE) {
            Refuse(path, fmt::format("is {} bytes long; the installer holds each file in one buffer while it "
                                     "unpacks it and allocates none of 2 GiB or more",
                                     size));
            return;
        }
        if (stored->size() > kLongNameWarning)
            set_.warnings.push_back(fmt::format(
                "{}: its stored name is {} characters long; with the destination folder in front it may pass "
                "the 255 characters of the installer's target paths",
                path.string(), stored->size()));
        set_.files.push_back({path, std::move(*stored), size, kind});
    }

    // Windows sees names that differ only in case as one file.
    void CheckCaseClashes(std::size_t first, ArchiveKind kind) {
        std::map<std::string, std::size_t> byKey;
        std::vector<bool> clash(set_.files.size(), false);
        for (std::size_t i = first; i < set_.files.size(); ++i) {
            auto utf8 = codePage_.ToUtf8(set_.files[i].storedName).value_or(set_.files[i].storedName);
            auto [it, fresh] = byKey.emplace(package::CaseFoldKey(utf8), i);
            if (!fresh) {
                Refuse(set_.files[i].path, fmt::format("has the same name as {} but for letter case; Windows "
                                                       "would keep only one of them",
                                                       set_.files[it->second].path.string()));
                clash[i] = true;
            }
        }
        std::size_t out = first;
        for (std::size_t i = first; i < set_.files.size(); ++i) {
            if (clash[i]) continue;
            if (out != i) set_.files[out] = std::move(set_.files[i]);
            ++out;
        }
        set_.files.resize(out);

        std::vector<std::string> names;
        for (std::size_t i = first; i < set_.files.size(); ++i) names.push_back(set_.files[i].storedName);
        if (auto refusal = TableRefusal(kind, names); !refusal.empty()) set_.refusals.push_back(std::move(refusal));
    }

    const CodePage& codePage_;
    bool follow_;
    InputSet set_;
    std::set<std::pair<dev_t, ino_t>> visited_;
};

}  // namespace

InputSet CollectInputs(const std::filesystem::path& appDir, const std::filesystem::path& systemDir,
                       const CodePage& codePage, bool followSymlinks) {
    Collector collector(codePage, followSymlinks);
    collector.Folder(appDir, ArchiveKind::Application);
    if (!systemDir.empty()) collector.Folder(systemDir, ArchiveKind::System);
    return collector.Take();
}

}  // namespace sfx::commands
