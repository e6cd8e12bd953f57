// How decoder tests show what went wrong: a DecodeStatus by its name rather
// than its number, and two byte strings by where they first differ rather
// than by their first 32 bytes.
#ifndef WP32_TESTS_DECODE_PRINTERS_H
#define WP32_TESTS_DECODE_PRINTERS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <span>
#include <string>

#include "format/block_decoder.h"

inline const char* DecodeStatusName(DecodeStatus status) {
    switch (status) {
        case DECODE_OK: return "DECODE_OK";
        case DECODE_INPUT_EXHAUSTED: return "DECODE_INPUT_EXHAUSTED";
        case DECODE_BAD_OFFSET: return "DECODE_BAD_OFFSET";
        case DECODE_REPEAT_BEFORE_MATCH: return "DECODE_REPEAT_BEFORE_MATCH";
        case DECODE_OUTPUT_OVERRUN: return "DECODE_OUTPUT_OVERRUN";
        case DECODE_EARLY_END: return "DECODE_EARLY_END";
    }
    return "DecodeStatus out of range";
}

// Found by argument-dependent lookup: DecodeStatus is in the global namespace.
inline void PrintTo(DecodeStatus status, std::ostream* os) {
    *os << DecodeStatusName(status) << " (" << static_cast<int>(status) << ")";
}

inline void PrintTo(const DecodeResult& result, std::ostream* os) {
    *os << DecodeStatusName(result.status) << ", written " << result.written << ", consumed " << result.consumed;
}

// For EXPECT_PRED_FORMAT2(SameBytes, actual, expected): on a mismatch, the
// sizes, the first differing offset and the bytes around it in both.
inline ::testing::AssertionResult SameBytes(const char* actualText, const char* expectedText,
                                            std::span<const std::uint8_t> actual,
                                            std::span<const std::uint8_t> expected) {
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (a == actual.end() && e == expected.end()) return ::testing::AssertionSuccess();
    const std::size_t at = static_cast<std::size_t>(a - actual.begin());
    const auto around = [at](std::span<const std::uint8_t> bytes) {
        std::string text;
        const std::size_t from = at < 8 ? 0 : at - 8;
        for (std::size_t i = from; i < bytes.size() && i < at + 8; i++) {
            char hex[8];
            std::snprintf(hex, sizeof hex, i == at ? "[%02X]" : " %02X ", bytes[i]);
            text += hex;
        }
        return text.empty() ? std::string("(ends here)") : text;
    };
    return ::testing::AssertionFailure() << actualText << " (" << actual.size() << " bytes) and " << expectedText
                                         << " (" << expected.size() << " bytes) first differ at offset " << at << "\n  "
                                         << actualText << ": " << around(actual) << "\n  " << expectedText << ": "
                                         << around(expected);
}

#endif
