// The format marker of this tree's stubs: which archives a stub reads, and
// that it is one of ours. 12 bytes at file offset 0x28, in the MS-DOS
// header's reserved words (e_res2), which the loader never reads: "WP32STUB"
// and then the magic of the archives the stub reads ("WP32" block, "WP3S"
// solid). The stub's build writes it (cmake/mark_stub.cmake); doc/format.md
// describes it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sfx/package/byte_source.h"
#include "sfx/package/installer_layout.h"
#include "sfx/package/result.h"

namespace sfx::stub {

// The archive format a stub reads: each stub reads one.
enum class StubFormat { Block, Solid };

std::string_view StubFormatName(StubFormat format);  // "block", "solid"
// The file the build makes of that stub: "stub-block.exe", "stub-solid.exe".
std::string_view StubFileName(StubFormat format);

inline constexpr std::size_t kStubMarkerOffset = 0x28;
inline constexpr std::size_t kStubMarkerSize = 12;

// The format that the marker of this program image names, or nothing when
// the image carries no marker of ours.
std::optional<StubFormat> ReadStubMarker(std::span<const std::uint8_t> image);

// Whether a file given as --stub can be put in front of archives of format
// needed: a program (MZ) with our marker, nothing behind it that makes it an
// installer, and of that format. The error says which of these it is not.
Status CheckStubFile(std::span<const std::uint8_t> stub, std::string_view shownName, StubFormat needed);

// What the program in front of an installer's archives means for them, as
// Damage problems: not a stub of ours, or one that reads the other format
// (it would take that archive for a damaged one and install none of it).
// Reads the program's first bytes from file; a read that fails finds nothing
// here (the caller's own reads report it).
std::vector<package::Problem> StubProblems(const package::ByteSource& file, const package::Layout& layout);

}  // namespace sfx::stub
