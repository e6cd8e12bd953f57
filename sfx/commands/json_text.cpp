#include "commands/json_text.h"

#include <fmt/format.h>

#include "package/codepage.h"

namespace sfx::commands {

std::string JsonString(std::string_view text) {
    const bool utf8 = IsValidUtf8(text);
    std::string out = "\"";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F || (!utf8 && c >= 0x80)) out += fmt::format("\\u{:04x}", c);
        else out += ch;
    }
    return out + "\"";
}

}  // namespace sfx::commands
