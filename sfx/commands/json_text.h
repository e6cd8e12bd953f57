// A JSON string literal for any bytes: valid UTF-8 passes through (escaped
// as JSON requires); other bytes are taken as Latin-1 so output stays valid.
#pragma once

#include <string>
#include <string_view>

namespace sfx::commands {

std::string JsonString(std::string_view text);

}  // namespace sfx::commands
