// Progress from inside one block: the compressor tells its caller, every
// kProgressStep input bytes or so, how many more bytes it has coded, so that
// one large file moves a progress bar as well as many small ones.
#pragma once

#include <cstdint>
#include <functional>

namespace sfx::encoder {

// Called with the input bytes coded since the last call; the calls of one
// block add up to its size. Runs on the compressing thread.
using CompressProgress = std::function<void(std::uint64_t bytes)>;

inline constexpr std::uint64_t kProgressStep = std::uint64_t{256} * 1024;

// Counts the bytes the tokens cover and reports them in steps.
class ProgressCounter {
public:
    explicit ProgressCounter(const CompressProgress* report) : report_(report && *report ? report : nullptr) {}

    void Covered(std::uint32_t bytes) {
        covered_ += bytes;
        if (report_ && covered_ - reported_ >= kProgressStep) Flush();
    }
    void Flush() {
        if (report_ && covered_ != reported_) (*report_)(covered_ - reported_);
        reported_ = covered_;
    }

private:
    const CompressProgress* report_;
    std::uint64_t covered_ = 0;
    std::uint64_t reported_ = 0;
};

}  // namespace sfx::encoder
