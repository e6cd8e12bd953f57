// The LZMA decoder and the x86 filter on arbitrary bytes. The first byte
// chooses:
// - bit 0 clear: the rest is a stream, decoded by ours and by liblzma. Bytes
//   1 .. 6 give the properties, the ring's size (1 .. 4 KiB, or 4 .. 64 KiB
//   in steps of 4 KiB), the input
//   piece and the unpacked size (or none); ours must end the stream exactly
//   when liblzma accepts it (rings from 4 KiB, liblzma's smallest), with the
//   same bytes, and never give more than declared.
// - bit 0 set: the rest is data, encoded by liblzma and decoded by ours in
//   pieces, and filtered there and back in pieces: both must give it back.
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

Decoded Ours(const Bytes& stream, std::uint8_t properties, std::uint32_t ringSize, std::uint64_t unpackedSize,
             std::uint32_t piece, bool small = false) {
    auto init = small ? LzmaDecoderInitSmall : LzmaDecoderInit;
    auto decode = small ? LzmaDecodeSmall : LzmaDecode;
    auto decoder = std::make_unique<LzmaDecoder>();
    auto ring = std::make_unique<std::uint8_t[]>(ringSize);
    Decoded out{init(decoder.get(), properties, ring.get(), ringSize, unpackedSize), {}};
    std::size_t consumed = 0, given = 0;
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
        if (decoder->outPos != out.bytes.size() || (!small && out.bytes.size() > unpackedSize))
            Fail("outPos out of step, or more than the declared size");
        if ((out.status == LZMA_DECODE_OK && final) || (out.status == LZMA_DECODE_INPUT_EXHAUSTED && !final))
            Fail("OK from a final call, or INPUT_EXHAUSTED from a non-final one");
    }
    if (!small && out.status == LZMA_DECODE_STREAM_END && unpackedSize != LZMA_DECODER_SIZE_UNKNOWN &&
        out.bytes.size() != unpackedSize)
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

    lzma_options_lzma options;
    lzma_lzma_preset(&options, data[0] >> 6);
    options.lc = lc;
    options.lp = lp;
    options.pb = pb;
    options.dict_size = 4096;
    bool marker = data[0] & 2;
    options.ext_flags = marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, filters) != LZMA_OK) Fail("lzma_raw_encoder refused the options");
    Bytes stream(plain.size() + plain.size() / 8 + 1024);
    s.next_in = plain.data();
    s.avail_in = plain.size();
    s.next_out = stream.data();
    s.avail_out = stream.size();
    if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) Fail("lzma_code did not finish");
    stream.resize(s.total_out);
    lzma_end(&s);

    std::uint8_t properties = static_cast<std::uint8_t>((pb * 5 + lp) * 9 + lc);
    std::uint64_t unpackedSize = marker && (data[0] & 4) ? LZMA_DECODER_SIZE_UNKNOWN : plain.size();
    Decoded ours = Ours(stream, properties, 4096, unpackedSize, piece);
    if (ours.status != LZMA_DECODE_STREAM_END || ours.bytes != plain) Fail("a liblzma stream does not decode back");
    if (marker && properties == 93) {  // the stub's build has these built in
        Decoded stub = Ours(stream, properties, 4096, LZMA_DECODER_SIZE_UNKNOWN, piece, true);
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
