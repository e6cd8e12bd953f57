// The codecs the benchmark compares: ours at every level, the usual peers at
// their strongest settings, and memcpy as the limit. One interface, so the
// timing loop knows nothing of any library.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<std::uint8_t>;

class Codec {
public:
    virtual ~Codec() = default;
    virtual std::string Name() const = 0;
    virtual Bytes Compress(std::span<const std::uint8_t> data) const = 0;
    // Decodes into exactly output.size() bytes; false on any failure.
    virtual bool Decompress(std::span<const std::uint8_t> stream, std::span<std::uint8_t> output) const = 0;
    // Heavy codecs go first when jobs are spread over threads.
    virtual bool Slow() const { return false; }
};

std::unique_ptr<Codec> MakeMemcpy();
std::unique_ptr<Codec> MakeOurs(int level);
std::unique_ptr<Codec> MakeZlib(int level);
std::unique_ptr<Codec> MakeLibdeflate(int level);
std::unique_ptr<Codec> MakeZstd(int level);
std::unique_ptr<Codec> MakeXzExtreme(int level);
std::unique_ptr<Codec> MakeLz4Hc(int level);
std::unique_ptr<Codec> MakeBrotli(int quality);

}  // namespace bench
