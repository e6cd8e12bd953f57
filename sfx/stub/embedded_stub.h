// The stub built in this tree, embedded into sfx so that `sfx build` needs no
// --stub. Empty when sfx was configured without it (SFX_EMBED_STUB=OFF).
#pragma once

#include <cstdint>
#include <span>

namespace sfx::stub {

std::span<const std::uint8_t> EmbeddedStub();

}  // namespace sfx::stub
