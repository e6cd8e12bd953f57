// The 8-bit code page of names inside an installer (the stub uses the ANSI
// services, so Windows reads its names in the system's ANSI code page).
// Conversion goes through iconv.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "package/result.h"

namespace sfx {

class CodePage {
public:
    static constexpr std::string_view kDefault = "1252";

    // Accepts "1252", "cp1252", "windows-1252", "CP850", "UTF-8" and the
    // like; refuses encodings that do not keep ASCII as it is (the table's
    // "<", "|" and "\" must stay single bytes).
    static Result<CodePage> Open(std::string_view name);

    const std::string& name() const { return iconvName_; }

    // std::nullopt when the text has no exact form in the target encoding.
    std::optional<std::string> ToUtf8(std::string_view bytes) const;
    std::optional<std::string> FromUtf8(std::string_view utf8) const;

private:
    explicit CodePage(std::string iconvName) : iconvName_(std::move(iconvName)) {}
    std::string iconvName_;
};

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

}  // namespace sfx
