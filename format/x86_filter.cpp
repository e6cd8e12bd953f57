// The two directions differ only in the sign of P; one loop serves both.
#include "format/x86_filter.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "operands are read as words");

namespace {

uint32_t Convert(X86FilterState* state, uint8_t* data, uint32_t size, uint32_t sign) {
    uint32_t i = 0;
    while (i < size) {
        if ((data[i] & 0xFE) != 0xE8) {
            ++i;
            continue;
        }
        if (size - i < 5) break;
        uint8_t* operand = data + i + 1;
        if ((uint8_t)(operand[3] + 1) < 2) {  // top byte 00 or FF
            // The operand read and written as one little-endian word.
            typedef uint32_t __attribute__((may_alias, aligned(1))) Word;
            uint32_t v = *(Word*)operand;
            uint32_t next = state->position + i + 5;
            v = (v + (next ^ sign) - sign) << 7;
            *(Word*)operand = (uint32_t)((int32_t)v >> 7);
        }
        i += 5;
    }
    state->position += i;
    return i;
}

}  // namespace

uint32_t X86FilterEncode(X86FilterState* state, uint8_t* data, uint32_t size) { return Convert(state, data, size, 0); }

uint32_t X86FilterDecode(X86FilterState* state, uint8_t* data, uint32_t size) {
    return Convert(state, data, size, 0xFFFFFFFFu);
}
