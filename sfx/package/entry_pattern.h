// One way to name an entry, everywhere: the listed name. `list` prints it,
// `extract -I` matches it. Application entries are listed as stored
// ("\bin\app.exe"); system entries carry the prefix "{sys}" ("{sys}\comp.dll"),
// which no stored name can begin with, so the two never meet.
#pragma once

#include <string>
#include <string_view>

#include "sfx/package/codepage.h"
#include "sfx/package/installer_layout.h"

namespace sfx::package {

inline constexpr std::string_view kSystemPrefix = "{sys}";

// The entry's name as list prints it, in UTF-8.
std::string ListedName(const Entry& entry, const CodePage& codePage);

// A shell-style pattern (*, ?, [...]) over listed names, matched as Windows
// matches names: letter case ignored, '/' and '\' the same separator, and a
// leading separator optional ("bin/*.exe" matches "\bin\app.exe"). '*' also
// matches separators, so "*.dll" finds DLLs in every folder, system ones too.
// A pattern that matches a folder matches every entry below it ("bin",
// "{sys}").
class EntryPattern {
public:
    explicit EntryPattern(std::string_view text);
    bool Matches(std::string_view listedName) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;    // as given, for messages
    std::string folded_;  // normalised and case-folded
};

}  // namespace sfx::package
