#include "stub/execution_level.h"

#include <algorithm>
#include <string>

namespace sfx::stub {
namespace {

constexpr std::string_view kAdministrator = "level=\"requireAdministrator\"";
constexpr std::string_view kInvoker = "level=\"asInvoker\"";

std::string Attribute(ExecutionLevel level) {
    if (level == ExecutionLevel::Administrator) return std::string(kAdministrator);
    std::string text(kInvoker);
    text.resize(kAdministrator.size(), ' ');
    return text;
}

std::size_t Find(std::span<const std::uint8_t> image, std::string_view text) {
    auto it = std::search(image.begin(), image.end(), text.begin(), text.end(),
                          [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    return it == image.end() ? std::string_view::npos : static_cast<std::size_t>(it - image.begin());
}

}  // namespace

std::string_view ExecutionLevelName(ExecutionLevel level) {
    return level == ExecutionLevel::Administrator ? "admin" : "invoker";
}

std::optional<ExecutionLevel> ReadExecutionLevel(std::span<const std::uint8_t> image) {
    if (Find(image, kAdministrator) != std::string_view::npos) return ExecutionLevel::Administrator;
    if (Find(image, Attribute(ExecutionLevel::Invoker)) != std::string_view::npos) return ExecutionLevel::Invoker;
    return std::nullopt;
}

Result<std::vector<std::uint8_t>> WithExecutionLevel(std::span<const std::uint8_t> image, ExecutionLevel level) {
    std::vector<std::uint8_t> out(image.begin(), image.end());
    std::size_t at = Find(image, kAdministrator);
    if (at == std::string_view::npos) at = Find(image, Attribute(ExecutionLevel::Invoker));
    if (at == std::string_view::npos)
        return DamagedError("the stub has no manifest with a requestedExecutionLevel of this installer's own to set");
    const std::string attribute = Attribute(level);
    std::copy(attribute.begin(), attribute.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
}

}  // namespace sfx::stub
