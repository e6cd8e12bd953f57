// sfx build --solid: each archive as one LZMA stream (package/solid_writer.h).
#pragma once

#include <cstdint>
#include <span>

#include "cli/console.h"
#include "commands/build_inputs.h"
#include "commands/commands.h"

namespace sfx::commands {

// Builds the installer from inputs already collected and checked (no
// refusals), with this stub. Returns the exit code.
int RunSolidBuild(const BuildOptions& options, const InputSet& inputs, std::span<const std::uint8_t> stub,
                  cli::Console& console);

}  // namespace sfx::commands
