// sfx list: the icon and the version information of an installer's program
// image, as lines of the table and as fields of the JSON object.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sfx::commands {

// "icon: ..." and "version information: ..." lines, each ending in a line
// break; nothing when the image's resources cannot be read.
std::string ResourceLines(std::span<const std::uint8_t> image);

// ,"icon":[...],"versionInfo":{...} for the JSON object (null for what is
// absent or unreadable).
std::string ResourceJsonFields(std::span<const std::uint8_t> image);

}  // namespace sfx::commands
