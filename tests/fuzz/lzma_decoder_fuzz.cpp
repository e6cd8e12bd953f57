// The LZMA decoder and the x86 filter on arbitrary bytes. The first byte
// chooses:
// - bit 0 clear: the rest is a stream, decoded by ours and by liblzma. Bytes
//   1 .. 6 give the properties, the ring's size (1 .. 4 KiB, or 4 .. 64 KiB
//   in steps of 4 KiB), the input
//   piece and the unpacked size (or none); ours must end the stream exactly
//   when liblzma accepts it (rings from 4 KiB, liblzma's smallest), with the
//   same bytes, and never give more than declared. With bit 2 set, both
//   builds also decode it as a stream in parts, reset at every end.
// - bit 0 set: the rest is data, encoded by liblzma and decoded by ours in
//   pieces, and filtered there and back in pieces: both must give it back.
//   Bits 3 .. 5 cut it in two parts (eighths of it; 0: one part), the second
//   encoded with the first as its preset dictionary, decoded across a reset.
// The stub's build (end marker only, the coder's first bytes unchecked) runs
// beside the host's and must agree with it. Every input to our decoder is an
// exact heap copy, the ring exactly as long as it claims, so the sanitizer
// sees any access past an end.
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "format/lzma_decoder.h"
#include "format/x86_filter.h"

LzmaStatus LzmaDecoderInitSmall(LzmaDecoder*, uint8_t, uint8_t*, uint32_t, uint64_t);
LzmaStatus LzmaDecodeSmall(LzmaDecoder*, const uint8_t*, uint32_t, bool, uint32_t*);
LzmaStatus LzmaDecoderResetStateSmall(LzmaDecoder*, uint64_t);

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

struct Decoded {
    LzmaStatus status;
    Bytes bytes;
};

// laterParts: the unpacked sizes (or LZMA_DECODER_SIZE_UNKNOWN) handed to
// the reset at each end but the last.
Decoded Ours(const Bytes& stream, std::uint8_t properties, std::uint32_t ringSize, std::uint64_t unpackedSize,
             std::uint32_t piece, bool small = false, const std::vector<std::uint64_t>& laterParts = {}) {
    auto init = small ? LzmaDecoderInitSmall : LzmaDecoderInit;
    auto decode = small ? LzmaDecodeSmall : LzmaDecode;
    auto reset = small ? LzmaDecoderResetStateSmall : LzmaDecoderResetState;
    std::uint64_t declared = unpackedSize;
    for (std::uint64_t size : laterParts)
        declared = declared == LZMA_DECODER_SIZE_UNKNOWN || size == LZMA_DECODER_SIZE_UNKNOWN
                       ? LZMA_DECODER_SIZE_UNKNOWN
                       : declared + size;
    auto decoder = std::make_unique<LzmaDecoder>();
    auto ring = std::make_unique<std::uint8_t[]>(ringSize);
    Decoded out{init(decoder.get(), properties, ring.get(), ringSize, unpackedSize), {}};
    std::size_t consumed = 0, given = 0, resets = 0;
    std::uint32_t drained = 0;
    while (out.status == LZMA_DECODE_OK || out.status == LZMA_DECODE_OUTPUT_FULL) {
        if (out.status == LZMA_DECODE_OK) given = std::min(stream.size(), given + piece);
        bool final = given == stream.size();
        Bytes window(stream.data() + consumed, stream.data() + given);
        std::uint32_t used = 0;
        out.status = decode(decoder.get(), window.data(), static_cast<std::uint32_t>(window.size()), final, &used);
        if (used > window.size() || decoder->dictPos > ringSize) Fail("consumed or dictPos beyond its buffer");
        consumed += used;
        out.bytes.insert(out.bytes.end(), ring.get() + drained, ring.get() + decoder->dictPos);
        drained = decoder->dictPos == ringSize ? 0 : decoder->dictPos;
        if (decoder->outPos != out.bytes.size() || (!small && out.bytes.size() > declared))
            Fail("outPos out of step, or more than the declared size");
        if ((out.status == LZMA_DECODE_OK && final) || (out.status == LZMA_DECODE_INPUT_EXHAUSTED && !final))
            Fail("OK from a final call, or INPUT_EXHAUSTED from a non-final one");
        if (out.status == LZMA_DECODE_STREAM_END && resets < laterParts.size())
            out.status = reset(decoder.get(), laterParts[resets++]);
    }
    if (!small && out.status == LZMA_DECODE_STREAM_END && declared != LZMA_DECODER_SIZE_UNKNOWN &&
        out.bytes.size() != declared)
        Fail("stream end before the declared size");
    return out;
}

bool Liblzma(const Bytes& stream, std::uint8_t properties, std::uint32_t dictSize, std::uint64_t unpackedSize,
             Bytes* out) {
    lzma_options_lzma options{};
    options.lc = properties % 9;
    options.lp = properties / 9 % 5;
    options.pb = properties / 45;
    options.dict_size = dictSize;
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, unpackedSize);
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, filters) != LZMA_OK) return false;
    std::uint8_t buffer[1 << 16];
    s.next_in = stream.data();
    s.avail_in = stream.size();
    lzma_ret ret;
    do {
        s.next_out = buffer;
        s.avail_out = sizeof buffer;
        ret = lzma_code(&s, LZMA_FINISH);
        out->insert(out->end(), buffer, s.next_out);
    } while (ret == LZMA_OK && s.avail_out == 0);
    lzma_end(&s);
    return ret == LZMA_STREAM_END;
}

void DecodeArbitrary(const std::uint8_t* data, std::size_t size) {
    if (size < 7) return;
    std::uint8_t properties = data[1];
    // Below 4 KiB, any size; from there whole multiples of it, as liblzma
    // holds them.
    std::uint32_t ringSize = data[3] & 0x80 ? (data[2] % 16 + 1u) << 12 : (data[2] | (data[3] & 0x0F) << 8) + 1u;
    std::uint32_t piece = data[4] + 1u;
    std::uint64_t unpackedSize = data[0] & 2 ? LZMA_DECODER_SIZE_UNKNOWN : data[5] | data[6] << 8;
    Bytes stream(data + 7, data + size);
    Decoded ours = Ours(stream, properties, ringSize, unpackedSize, piece);
    // The stub's build ignores the first byte and, a code at the range
    // aside, decodes as the host's does to the end marker, with the one
    // setting it has built in (lc 3, lp 0, pb 2).
    if (stream.size() >= 5 && !(stream[1] == 0xFF && stream[2] == 0xFF && stream[3] == 0xFF && stream[4] == 0xFF)) {
        Decoded stub = Ours(stream, 93, ringSize, LZMA_DECODER_SIZE_UNKNOWN, piece, true);
        Bytes zeroed = stream;
        zeroed[0] = 0;
        Decoded host = Ours(zeroed, 93, ringSize, LZMA_DECODER_SIZE_UNKNOWN, piece);
        if (stub.status != host.status || stub.bytes != host.bytes) Fail("the stub's build and the host's disagree");
    }
    if (data[0] & 4) {
        // Whatever a reset follows, the decoder stays inside its buffers.
        const std::vector<std::uint64_t> parts(3, LZMA_DECODER_SIZE_UNKNOWN);
        Ours(stream, 93, ringSize, LZMA_DECODER_SIZE_UNKNOWN, piece, true, parts);
        Ours(stream, properties, ringSize, unpackedSize, piece, false, parts);
    }
    if (ringSize < 4096 || properties >= 225) return;
    Bytes reference;
    bool accepted = Liblzma(stream, properties, ringSize, unpackedSize, &reference);
    if (accepted != (ours.status == LZMA_DECODE_STREAM_END))
        Fail(accepted ? "liblzma accepts a stream ours refuses" : "ours accepts a stream liblzma refuses");
    if (accepted && reference != ours.bytes) Fail("ours and liblzma decode the stream to different bytes");
}

Bytes Filter(const Bytes& data, bool encode, std::uint32_t piece) {
    X86FilterState state;
    X86FilterInit(&state);
    Bytes out, pending;
    for (std::size_t next = 0; next < data.size();) {
        std::size_t take = std::min<std::size_t>(piece, data.size() - next);
        pending.insert(pending.end(), data.data() + next, data.data() + next + take);
        next += take;
        Bytes copy = pending;
        std::uint32_t n = static_cast<std::uint32_t>(copy.size());
        std::uint32_t done = encode ? X86FilterEncode(&state, copy.data(), n) : X86FilterDecode(&state, copy.data(), n);
        if (done > n || done + 4 < n) Fail("filter: final count out of range");
        out.insert(out.end(), copy.begin(), copy.begin() + done);
        pending.assign(copy.begin() + done, copy.end());
    }
    out.insert(out.end(), pending.begin(), pending.end());
    return out;
}

void RoundTrip(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return;
    std::uint32_t lc = data[1] % 5, lp = (data[1] >> 3) % (5 - lc), pb = data[2] % 5;
    std::uint32_t piece = (data[2] >> 3) + 1u;
    Bytes plain(data + 3, data + size);

    bool marker = data[0] & 2;
    std::size_t cut = plain.size() * ((data[0] >> 3) & 7) / 8;
    auto encode = [&](std::size_t from, std::size_t to) {
        lzma_options_lzma options;
        lzma_lzma_preset(&options, data[0] >> 6);
        options.lc = lc;
        options.lp = lp;
        options.pb = pb;
        options.dict_size = 4096;
        options.ext_flags = marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
        // The bytes before the part prime its encoder (liblzma keeps the
        // last dictionary size of them).
        if (from != 0) {
            options.preset_dict = plain.data();
            options.preset_dict_size = static_cast<std::uint32_t>(from);
        }
        lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_stream s = LZMA_STREAM_INIT;
        if (lzma_raw_encoder(&s, filters) != LZMA_OK) Fail("lzma_raw_encoder refused the options");
        Bytes out(to - from + (to - from) / 8 + 1024);
        s.next_in = plain.data() + from;
        s.avail_in = to - from;
        s.next_out = out.data();
        s.avail_out = out.size();
        if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) Fail("lzma_code did not finish");
        out.resize(s.total_out);
        lzma_end(&s);
        return out;
    };
    Bytes stream = encode(0, cut == 0 ? plain.size() : cut);
    std::vector<std::uint64_t> laterParts;
    bool unknown = marker && (data[0] & 4);
    if (cut != 0) {
        Bytes second = encode(cut, plain.size());
        stream.insert(stream.end(), second.begin(), second.end());
        laterParts.push_back(unknown ? LZMA_DECODER_SIZE_UNKNOWN : plain.size() - cut);
    }

    std::uint8_t properties = static_cast<std::uint8_t>((pb * 5 + lp) * 9 + lc);
    std::uint64_t unpackedSize = unknown ? LZMA_DECODER_SIZE_UNKNOWN : cut == 0 ? plain.size() : cut;
    Decoded ours = Ours(stream, properties, 4096, unpackedSize, piece, false, laterParts);
    if (ours.status != LZMA_DECODE_STREAM_END || ours.bytes != plain) Fail("a liblzma stream does not decode back");
    if (marker && properties == 93) {  // the stub's build has these built in
        std::vector<std::uint64_t> unknownParts(laterParts.size(), LZMA_DECODER_SIZE_UNKNOWN);
        Decoded stub = Ours(stream, properties, 4096, LZMA_DECODER_SIZE_UNKNOWN, piece, true, unknownParts);
        if (stub.status != LZMA_DECODE_STREAM_END || stub.bytes != plain)
            Fail("a liblzma stream does not decode back in the stub's build");
    }

    Bytes filtered = Filter(plain, true, piece);
    if (filtered.size() != plain.size() || Filter(filtered, false, piece + 3) != plain)
        Fail("the x86 filter does not give the data back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) RoundTrip(data, size);
    else
        DecodeArbitrary(data, size);
    return 0;
}
