/*
 * Maps a SolidCoding onto liblzma's options, then either asks what a raw LZMA1 encoder with them
 * would take in memory or runs one over a single part. EncodeSolidPart keeps nothing between
 * calls: the window is handed in by the caller, so parts need no particular order. Settings that
 * Options refuses come back as an error from EncodeSolidPart, but as 0 from SolidEncoderMemory.
 */
#include "package/solid_parts.h"

#include <lzma.h>

#include <algorithm>

#include <fmt/format.h>

namespace sfx::package {
namespace {

Result<lzma_options_lzma> Options(const SolidCoding& coding) {
    lzma_options_lzma options{};
    const std::uint32_t preset =
        static_cast<std::uint32_t>(coding.level) | (coding.level == 9 ? LZMA_PRESET_EXTREME : 0u);
    // The range test comes first, so a negative level, which the cast above turns into a huge
    // number, never reaches liblzma.
    if (coding.level < 0 || coding.level > 9 || lzma_lzma_preset(&options, preset))
        return UsageError(fmt::format("level {} is not one of liblzma's presets", coding.level));
    // The preset fills in the whole struct, so these settings must follow it or they would be
    // overwritten.
    options.dict_size = coding.dictionarySize;
    // Undoes lc + 9 * (lp + 5 * pb): 93 gives lc 93 % 9 = 3, lp 10 % 5 = 0 and pb 93 / 45 = 2.
    options.lc = coding.properties % 9;
    options.lp = coding.properties / 9 % 5;
    options.pb = coding.properties / 45;
    if (coding.niceLength != 0) options.nice_len = coding.niceLength;
    return options;
}

}  // namespace

std::uint64_t SolidPartSize(std::uint64_t total) {
    constexpr std::uint64_t kMiB = 1u << 20;
    // Rounds up to whole MiB before clamping: 600 MiB gives 20 MiB, while 100 MiB gives 4 MiB and
    // is raised to 8.
    const std::uint64_t size = (total / 30 + kMiB - 1) / kMiB * kMiB;
    return std::clamp<std::uint64_t>(size, 8 * kMiB, 64 * kMiB);
}

std::uint64_t SolidEncoderMemory(const SolidCoding& coding) {
    auto options = Options(coding);
    if (!options) return 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options.value()}, {LZMA_VLI_UNKNOWN, nullptr}};
    return lzma_raw_encoder_memusage(filters);
}

Result<std::vector<std::uint8_t>> EncodeSolidPart(const SolidCoding& coding, std::span<const std::uint8_t> window,
                                                  std::span<const std::uint8_t> part) {
    auto options = Options(coding);
    if (!options) return options.error();
    if (!window.empty()) {
        // Keeps the end of the window, the bytes nearest the part; the cut also makes the 32-bit
        // size below lossless.
        window = window.last(std::min<std::size_t>(window.size(), coding.dictionarySize));
        options->preset_dict = window.data();
        options->preset_dict_size = static_cast<std::uint32_t>(window.size());
    }
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options.value()}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret r = lzma_raw_encoder(&stream, filters);
    if (r != LZMA_OK)
        return r == LZMA_MEM_ERROR
                   ? IoError("out of memory for the LZMA encoder")
                   : UsageError(fmt::format("liblzma refuses these settings (error {})", static_cast<int>(r)));
    // Compressed output is rarely larger than its input plus a little.
    std::vector<std::uint8_t> out(part.size() + part.size() / 64 + 4096);
    stream.next_in = part.data();
    stream.avail_in = part.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    for (;;) {
        r = lzma_code(&stream, LZMA_FINISH);
        if (r == LZMA_STREAM_END) break;
        if (r == LZMA_OK && stream.avail_out == 0) {
            const std::size_t used = out.size();
            // Growing may move the buffer, so next_out is set anew behind the bytes already
            // written.
            out.resize(used * 2);
            stream.next_out = out.data() + used;
            stream.avail_out = out.size() - used;
            continue;
        }
        lzma_end(&stream);
        return r == LZMA_MEM_ERROR ? IoError("out of memory in the LZMA encoder")
                                   : DamagedError(fmt::format("internal error: liblzma's encoder failed (error {})",
                                                              static_cast<int>(r)));
    }
    // Drops the unused tail; total_out counts across all rounds of the loop.
    out.resize(stream.total_out);
    lzma_end(&stream);
    return out;
}

}  // namespace sfx::package
