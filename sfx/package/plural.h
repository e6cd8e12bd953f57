// A count with its noun for messages: "1 file", "3 files".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace sfx::package {

// Nouns whose plural is more than an added "s" are not used.
inline std::string Plural(std::uint64_t n, std::string_view word) {
    return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

}  // namespace sfx::package
