#include "package/entry_pattern.h"

#include <fnmatch.h>

#include "package/entry_name.h"

namespace sfx::package {
namespace {

// Separators as backslashes, letter case folded as Windows folds it.
std::string Normalised(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '/') c = '\\';
    return CaseFoldKey(out);
}

bool StartsWithFolded(std::string_view folded, std::string_view prefix) {
    return folded.substr(0, prefix.size()) == Normalised(prefix);
}

}  // namespace

std::string ListedName(const Entry& entry, const CodePage& codePage) {
    std::string name = DisplayName(entry.name, codePage);
    if (entry.archive == ArchiveKind::System) name.insert(0, kSystemPrefix);
    return name;
}

EntryPattern::EntryPattern(std::string_view text) : text_(text), folded_(Normalised(text)) {
    // Application names begin with a separator; a pattern may leave it out.
    // A leading '*' reaches it already, and "{sys}" names the other archive.
    const bool anchored = !folded_.empty() && (folded_[0] == '\\' || folded_[0] == '*');
    if (!anchored && !StartsWithFolded(folded_, kSystemPrefix)) folded_.insert(0, "\\");
}

bool EntryPattern::Matches(std::string_view listedName) const {
    const std::string name = Normalised(listedName);
    // FNM_NOESCAPE: a backslash is a separator here, never an escape.
    return ::fnmatch(folded_.c_str(), name.c_str(), FNM_NOESCAPE) == 0;
}

}  // namespace sfx::package
