# Turns a binary file into a C++ source defining sfx::stub::EmbeddedStub().
#   cmake -DINPUT=stub.exe -DOUTPUT=embedded_stub_data.cpp -P embed_stub.cmake
# Without INPUT the stub is empty.
set(bytes "")
set(size 0)
if(DEFINED INPUT AND NOT INPUT STREQUAL "")
  file(READ ${INPUT} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
endif()
set(content "// Generated from ${INPUT} by embed_stub.cmake; do not edit.
#include \"sfx/stub/embedded_stub.h\"

namespace sfx::stub {
namespace {
alignas(16) const std::uint8_t kStub[${size} + 1] = {
    ${bytes}
};
}  // namespace

std::span<const std::uint8_t> EmbeddedStub() { return {kStub, ${size}}; }

}  // namespace sfx::stub
")
# Rewrite only on change, so that sfx relinks only when the stub changed.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")
