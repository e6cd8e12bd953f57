// The two directions differ only in the sign of P; one loop serves both.
#include "format/x86_filter.h"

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
            uint32_t v = operand[0] | operand[1] << 8 | operand[2] << 16 | (uint32_t)operand[3] << 24;
            uint32_t next = state->position + i + 5;
            v = (v + (next ^ sign) - sign) << 7;
            v = (uint32_t)((int32_t)v >> 7);
            operand[0] = (uint8_t)v;
            operand[1] = (uint8_t)(v >> 8);
            operand[2] = (uint8_t)(v >> 16);
            operand[3] = (uint8_t)(v >> 24);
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
