/*
 * Wraps each compression library, our own block codec and a plain copy behind the Codec interface,
 * so the benchmark can time them all with one loop. The six library peers compress into a buffer
 * of worst-case size and cut it to the bytes written; decoding turns each library's own way of
 * reporting errors into a single bool. An object holds nothing but its level and its methods are
 * const, so threads that share a codec have no member to contend for. The classes are private to
 * this unit and are reached through the Make functions at the end.
 */
#include "peer_codecs.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <libdeflate.h>
#include <lz4.h>
#include <lz4hc.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <stdexcept>

#include "format/block_decoder.h"
#include "sfx/encoder/block_compressor.h"

namespace bench {

namespace {

class Memcpy final : public Codec {
public:
    std::string Name() const override { return "memcpy"; }
    Bytes Compress(std::span<const std::uint8_t> data) const override { return Bytes(data.begin(), data.end()); }
    bool Decompress(std::span<const std::uint8_t> stream, std::span<std::uint8_t> output) const override {
        // The copy below takes its length from the stream, so the two sizes must agree first.
        if (stream.size() != output.size()) return false;
        std::memcpy(output.data(), stream.data(), stream.size());
        return true;
    }
};

class Ours final : public Codec {
public:
    explicit Ours(int level) : level_(level) {}
    std::string Name() const override { return "wp32 -" + std::to_string(level_); }
    Bytes Compress(std::span<const std::uint8_t> data) const override {
        return sfx::encoder::CompressBlock(data, level_);
    }
    bool Decompress(std::span<const std::uint8_t> stream, std::span<std::uint8_t> output) const override {
        // The decoder takes 32-bit sizes, so stream and output must each be below 4 GiB.
        const DecodeResult r = DecodeBlock(stream.data(), static_cast<std::uint32_t>(stream.size()), output.data(),
                                           static_cast<std::uint32_t>(output.size()));
        // A stream with bytes left over after the block counts as a failure, even if the block
        // itself decoded.
        return r.status == DECODE_OK && r.consumed == stream.size();
    }
    // Levels 7 to 9 are started early with the heavy peers; 6 and below wait behind them.
    bool Slow() const override { return level_ >= 7; }

private:
    int level_;
};

// Produces the zlib format, whose small header and Adler-32 checksum count towards its size,
// unlike the raw DEFLATE of the Libdeflate class.
class Zlib final : public Codec {
public:
    explicit Zlib(int level) : level_(level) {}
    std::string Name() const override { return "zlib -" + std::to_string(level_); }
    Bytes Compress(std::span<const std::uint8_t> data) const override {
        // size goes in as the buffer's capacity and comes back as the length written, which the
        // resize below relies on.
        uLongf size = compressBound(data.size());
        Bytes out(size);
        if (compress2(out.data(), &size, data.data(), data.size(), level_) != Z_OK) throw std::runtime_error("zlib");
        out.resize(size);
        return out;
    }
    bool Decompress(std::span<const std::uint8_t> stream, std::span<std::uint8_t> output) const override {
        uLongf size = output.size();
        // uncompress also returns Z_OK for a stream that yields fewer bytes than the buffer holds,
        // so the length is checked too.
        return uncompress(output.data(), &size, stream.data(), stream.size()) == Z_OK && size == output.size();
    }

private:
    int level_;
};

// Works on raw DEFLATE without a wrapper. The compressor and decompressor are allocated and freed
// in each call, so that cost is part of the measured time for every file.
class Libdeflate final : public Codec {
public:
    explicit Libdeflate(int level) : level_(level) {}
    std::string Name() const override { return "libdeflate -" + std::to_string(level_); }
    Bytes Compress(std::span<const std::uint8_t> data) const override {
        libdeflate_compressor* c = libdeflate_alloc_compressor(level_);
        Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
        // A return of 0 would mean the output did not fit; the bound used for the buffer rules
        // that out.
        out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
        libdeflate_free_compressor(c);
        return out;
    }
    bool Decompress(std::span<const std::uint8_t> stream, std::span<std::uint8_t> output) const override {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        // With a null pointer for the actual size, libdeflate reports success only if the output
        // is filled exactly, so no separate length check is needed.
        const auto r =
            libdeflate_deflate_decompress(d, stream.data(), stream.size(), output.data(), output.size(), nullptr);
        libdeflate_free_decompressor(d);
        return r == LIBDEFLATE_SUCCESS;
    }

private:
    int level_;
};

class Zstd final : public Codec {
public:
    explicit Zstd(int level) : level_(level) {}
    std::string Name() const override { return "zstd -" + std::to_string(level_); }
    Bytes Compress(std::span<const std::uint8_t> data) const override {
        Bytes out(ZSTD_compressBound(data.size()));
        // The result is either a length or an error code in the same type, so it must pass
        // ZSTD_isError before it is used as a size.
        const std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level_);
        if (ZSTD_isError(size)) throw std::runtime_error("zstd");
        out.resize(size);
        return out;
    }
    bool Decompress(std::span<const std::uint8_t> stream, std::span<std::uint8_t> output) const override {
        // Error codes are values near the top of size_t, so one comparison rejects both errors and
        // short output.
        return ZSTD_decompress(output.data(), output.size(), stream.data(), stream.size()) == output.size();
    }
    bool Slow() const override { return true; }

private:
    int level_;
};

// Writes complete .xz streams, so the container's headers, index and CRC64 count towards the size
// of every file.
class XzExtreme final : public Codec {
public:
    explicit XzExtreme(int level) : level_(level) {}
    std::string Name() const override { return "xz -" + std::to_string(level_) + "e"; }
    Bytes Compress(std::span<const std::uint8_t> data) const override {
        Bytes out(lzma_stream_buffer_bound(data.size()));
        // A position in the output rather than a capacity: it starts at 0 and the encoder advances
        // it by what it writes.
        std::size_t size = 0;
        if (lzma_easy_buffer_encode(static_cast<std::uint32_t>(level_) | LZMA_PRESET_EXTREME, LZMA_CHECK_CRC64, nullptr,
                                    data.data(), data.size(), out.data(), &size, out.size()) != LZMA_OK) {
            throw std::runtime_error("xz");
        }
        out.resize(size);
        return out;
    }
    bool Decompress(std::span<const std::uint8_t> stream, std::span<std::uint8_t> output) const override {
        // The largest value lifts the decoder's memory limit, so a big dictionary can't make it
        // refuse a stream.
        std::uint64_t memlimit = UINT64_MAX;
        std::size_t in = 0;
        std::size_t out = 0;
        return lzma_stream_buffer_decode(&memlimit, 0, nullptr, stream.data(), &in, stream.size(), output.data(), &out,
                                         output.size()) == LZMA_OK &&
               out == output.size();
    }
    bool Slow() const override { return true; }

private:
    int level_;
};

// Uses the bare LZ4 block format, without a frame. The library takes int sizes, which bounds the
// file size it can handle.
class Lz4Hc final : public Codec {
public:
    explicit Lz4Hc(int level) : level_(level) {}
    std::string Name() const override { return "lz4 -" + std::to_string(level_); }
    Bytes Compress(std::span<const std::uint8_t> data) const override {
        Bytes out(LZ4_compressBound(static_cast<int>(data.size())));
        const int size =
            LZ4_compress_HC(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(out.data()),
                            static_cast<int>(data.size()), static_cast<int>(out.size()), level_);
        // LZ4 signals failure with 0.
        if (size <= 0 && !data.empty()) throw std::runtime_error("lz4");
        out.resize(size);
        return out;
    }
    bool Decompress(std::span<const std::uint8_t> stream, std::span<std::uint8_t> output) const override {
        // The result is the decoded length, or negative on an error, so the comparison covers
        // failure and short output alike.
        return LZ4_decompress_safe(reinterpret_cast<const char*>(stream.data()), reinterpret_cast<char*>(output.data()),
                                   static_cast<int>(stream.size()),
                                   static_cast<int>(output.size())) == static_cast<int>(output.size());
    }

private:
    int level_;
};

class Brotli final : public Codec {
public:
    explicit Brotli(int quality) : quality_(quality) {}
    std::string Name() const override { return "brotli -" + std::to_string(quality_); }
    Bytes Compress(std::span<const std::uint8_t> data) const override {
        std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
        // The bound is 0 when it would not fit in size_t; the buffer then falls back to the input
        // size plus 1024 bytes.
        if (size == 0) size = data.size() + 1024;
        Bytes out(size);
        // The window of the brotli tool's default (24 bits, 16 MiB).
        if (!BrotliEncoderCompress(quality_, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, data.size(), data.data(),
                                   &size, out.data())) {
            throw std::runtime_error("brotli");
        }
        out.resize(size);
        return out;
    }
    bool Decompress(std::span<const std::uint8_t> stream, std::span<std::uint8_t> output) const override {
        std::size_t size = output.size();
        // size enters as the capacity and leaves as the decoded length, so a shorter result is
        // caught by the second test.
        return BrotliDecoderDecompress(stream.size(), stream.data(), &size, output.data()) ==
                   BROTLI_DECODER_RESULT_SUCCESS &&
               size == output.size();
    }
    bool Slow() const override { return true; }

private:
    int quality_;
};

}  // namespace

std::unique_ptr<Codec> MakeMemcpy() { return std::make_unique<Memcpy>(); }
std::unique_ptr<Codec> MakeOurs(int level) { return std::make_unique<Ours>(level); }
std::unique_ptr<Codec> MakeZlib(int level) { return std::make_unique<Zlib>(level); }
std::unique_ptr<Codec> MakeLibdeflate(int level) { return std::make_unique<Libdeflate>(level); }
std::unique_ptr<Codec> MakeZstd(int level) { return std::make_unique<Zstd>(level); }
std::unique_ptr<Codec> MakeXzExtreme(int level) { return std::make_unique<XzExtreme>(level); }
std::unique_ptr<Codec> MakeLz4Hc(int level) { return std::make_unique<Lz4Hc>(level); }
std::unique_ptr<Codec> MakeBrotli(int quality) { return std::make_unique<Brotli>(quality); }

}  // namespace bench
