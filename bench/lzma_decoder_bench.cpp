// Our LZMA decoder against liblzma's on the same streams, and what the x86
// filter buys. Each FILE (or every regular file under a folder) is one
// region: filtered on its own when the filter is on, then all of them
// concatenated into one stream, as a solid archive holds them.
//
//   lzma_decoder_bench [--preset N] [--dict BYTES] [--parts N] FILE|DIR...
//
// Prints the stream's size with and without the filter, then decoding speed
// (best of several passes, output drained from a ring of the dictionary's
// size in the stub's way): ours as the host builds it, ours as the stub
// builds it (-Oz and WP32_DECODER_SMALL, for this machine's instruction
// set), liblzma. With --parts, the unfiltered data is also encoded in N
// parts of equal size, each primed with the dictionary's worth of bytes
// before it, and ours decodes them across resets: the size that costs and
// the speed of both builds.
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "format/lzma_decoder.h"
#include "format/x86_filter.h"

// The same source built as the stub builds it, under other names (see
// lzma_decoder_bench.cmake).
LzmaStatus LzmaDecoderInitOz(LzmaDecoder*, uint8_t, uint8_t*, uint32_t, uint64_t);
LzmaStatus LzmaDecodeOz(LzmaDecoder*, const uint8_t*, uint32_t, bool, uint32_t*);
LzmaStatus LzmaDecoderResetStateOz(LzmaDecoder*, uint64_t);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// data[from, to) as one raw stream with an end marker, primed with up to
// dict bytes before from.
Bytes Encode(const Bytes& data, std::uint32_t preset, std::uint32_t dict, std::size_t from = 0,
             std::size_t to = SIZE_MAX) {
    to = std::min(to, data.size());
    lzma_options_lzma options;
    lzma_lzma_preset(&options, preset);
    options.dict_size = dict;
    std::size_t primed = std::min<std::size_t>(from, dict);
    if (primed != 0) {
        options.preset_dict = data.data() + from - primed;
        options.preset_dict_size = static_cast<std::uint32_t>(primed);
    }
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, filters) != LZMA_OK) std::exit(2);
    Bytes out(to - from + (to - from) / 8 + 4096);
    s.next_in = data.data() + from;
    s.avail_in = to - from;
    s.next_out = out.data();
    s.avail_out = out.size();
    if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) std::exit(2);
    out.resize(s.total_out);
    lzma_end(&s);
    return out;
}

using InitFunction = LzmaStatus (*)(LzmaDecoder*, uint8_t, uint8_t*, uint32_t, uint64_t);
using DecodeFunction = LzmaStatus (*)(LzmaDecoder*, const uint8_t*, uint32_t, bool, uint32_t*);
using ResetFunction = LzmaStatus (*)(LzmaDecoder*, uint64_t);
struct OurBuild {
    InitFunction init;
    DecodeFunction decode;
    ResetFunction reset;
};
const OurBuild kHost{LzmaDecoderInit, LzmaDecode, LzmaDecoderResetState};
const OurBuild kStub{LzmaDecoderInitOz, LzmaDecodeOz, LzmaDecoderResetStateOz};

// Decodes in 64 KiB input pieces, resetting at the end of each of parts;
// returns a checksum of the output so that nothing is optimised away, or 0
// on a failure.
std::uint64_t Ours(const OurBuild& build, const Bytes& stream, std::uint8_t properties, std::uint32_t ringSize,
                   std::uint64_t size, std::uint32_t parts = 1) {
    static LzmaDecoder decoder;
    static Bytes ring;
    ring.resize(ringSize);
    if (build.init(&decoder, properties, ring.data(), ringSize, LZMA_DECODER_SIZE_UNKNOWN) != LZMA_DECODE_OK) return 0;
    std::size_t at = 0;
    std::uint64_t sum = 1;
    for (;;) {
        std::size_t available = std::min<std::size_t>(stream.size() - at, 1 << 16);
        bool final = at + available == stream.size();
        std::uint32_t used;
        std::uint32_t before = decoder.dictPos == ringSize ? 0 : decoder.dictPos;
        LzmaStatus status =
            build.decode(&decoder, stream.data() + at, static_cast<std::uint32_t>(available), final, &used);
        at += used;
        sum += decoder.dictPos - before + ring[before];
        if (status == LZMA_DECODE_STREAM_END && --parts != 0) status = build.reset(&decoder, LZMA_DECODER_SIZE_UNKNOWN);
        if (status == LZMA_DECODE_STREAM_END) return decoder.outPos == size && at == stream.size() ? sum : 0;
        if (status != LZMA_DECODE_OK && status != LZMA_DECODE_OUTPUT_FULL) return 0;
    }
}

std::uint64_t Liblzma(const Bytes& stream, std::uint32_t dict, std::uint64_t size) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.dict_size = dict;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, filters) != LZMA_OK) return 0;
    static Bytes buffer(1 << 20);
    s.next_in = stream.data();
    s.avail_in = stream.size();
    std::uint64_t sum = 1;
    lzma_ret ret;
    do {
        s.next_out = buffer.data();
        s.avail_out = buffer.size();
        ret = lzma_code(&s, LZMA_FINISH);
        sum += buffer[0];
    } while (ret == LZMA_OK);
    bool ok = ret == LZMA_STREAM_END && s.total_out == size;
    lzma_end(&s);
    return ok ? sum : 0;
}

template <class F>
double BestSeconds(F run) {
    double best = 1e9, spent = 0;
    for (int pass = 0; pass < 7 && (pass < 2 || spent < 3.0); pass++) {
        auto start = Clock::now();
        if (run() == 0) {
            std::fprintf(stderr, "lzma_decoder_bench: a decoder failed\n");
            std::exit(1);
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::min(best, seconds);
        spent += seconds;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t preset = 6, dict = 1u << 24, parts = 1;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--preset" && i + 1 < argc) preset = static_cast<std::uint32_t>(std::atoi(argv[++i]));
        else if (arg == "--dict" && i + 1 < argc)
            dict = static_cast<std::uint32_t>(std::atoll(argv[++i]));
        else if (arg == "--parts" && i + 1 < argc)
            parts = static_cast<std::uint32_t>(std::max(1, std::atoi(argv[++i])));
        else
            inputs.push_back(arg);
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: lzma_decoder_bench [--preset N] [--dict BYTES] [--parts N] FILE|DIR...\n");
        return 1;
    }
    std::vector<fs::path> files;
    for (const fs::path& input : inputs) {
        if (fs::is_directory(input)) {
            for (const auto& entry : fs::recursive_directory_iterator(input))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else {
            files.push_back(input);
        }
    }
    std::sort(files.begin(), files.end());
    Bytes plain, filtered;
    for (const fs::path& file : files) {
        Bytes bytes = ReadAll(file);
        plain.insert(plain.end(), bytes.begin(), bytes.end());
        X86FilterState state;
        X86FilterInit(&state);
        X86FilterEncode(&state, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        filtered.insert(filtered.end(), bytes.begin(), bytes.end());
    }
    Bytes stream = Encode(plain, preset, dict);
    Bytes filteredStream = Encode(filtered, preset, dict);
    std::printf("%zu files, %zu bytes; LZMA preset %u, dictionary %u\n", files.size(), plain.size(), preset, dict);
    std::printf("  without the x86 filter: %zu bytes (%.2f%%)\n", stream.size(), 100.0 * stream.size() / plain.size());
    std::printf("  with the x86 filter:    %zu bytes (%.2f%%, %+.2f%% against none)\n", filteredStream.size(),
                100.0 * filteredStream.size() / plain.size(),
                100.0 * (double(filteredStream.size()) - double(stream.size())) / double(stream.size()));

    std::uint8_t properties = (2 * 5 + 0) * 9 + 3;
    std::uint32_t ring =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(dict, plain.size())));
    double mb = plain.size() / 1e6;
    double host = BestSeconds([&] { return Ours(kHost, stream, properties, ring, plain.size()); });
    double small = BestSeconds([&] { return Ours(kStub, stream, properties, ring, plain.size()); });
    double peer = BestSeconds([&] { return Liblzma(stream, dict, plain.size()); });
    std::printf("decoding (MB/s of output):\n");
    std::printf("  ours, host build:  %8.1f\n", mb / host);
    std::printf("  ours, stub build:  %8.1f\n", mb / small);
    std::printf("  liblzma:           %8.1f\n", mb / peer);
    if (parts > 1) {
        Bytes parted;
        for (std::uint32_t k = 0; k < parts; k++) {
            Bytes part = Encode(plain, preset, dict, plain.size() * k / parts, plain.size() * (k + 1) / parts);
            parted.insert(parted.end(), part.begin(), part.end());
        }
        std::printf("in %u parts, each primed with the dictionary before it: %zu bytes (%+.3f%% against one)\n", parts,
                    parted.size(), 100.0 * (double(parted.size()) - double(stream.size())) / double(stream.size()));
        double partedHost = BestSeconds([&] { return Ours(kHost, parted, properties, ring, plain.size(), parts); });
        double partedSmall = BestSeconds([&] { return Ours(kStub, parted, properties, ring, plain.size(), parts); });
        std::printf("  ours, host build:  %8.1f\n", mb / partedHost);
        std::printf("  ours, stub build:  %8.1f\n", mb / partedSmall);
    }
    return 0;
}
