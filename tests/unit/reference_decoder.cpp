#include "reference_decoder.h"

#include <optional>

namespace {

struct Fault {
    DecodeStatus status;
};

class ReferenceDecoder {
public:
    ReferenceDecoder(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
        : input_(input), output_(output) {}

    DecodeResult Run() {
        DecodeStatus status = DECODE_OK;
        try {
            Decode();
        } catch (const Fault& fault) {
            status = fault.status;
        }
        return {static_cast<std::uint32_t>(outPos_), static_cast<std::uint32_t>(inPos_), status};
    }

private:
    std::uint8_t NextByte() {
        if (inPos_ == input_.size()) throw Fault{DECODE_INPUT_EXHAUSTED};
        return input_[inPos_++];
    }

    // Shift within 8 bits; when only zeros are left, the marker has gone and
    // the next input byte is the new tag byte, with a fresh marker.
    unsigned GetBit() {
        unsigned candidate = (tagByte_ >> 7) & 1;
        tagByte_ = static_cast<std::uint8_t>(tagByte_ << 1);
        if (tagByte_ != 0) return candidate;
        std::uint8_t b = NextByte();
        tagByte_ = static_cast<std::uint8_t>((b << 1) | 1);
        return b >> 7;
    }

    // nullopt when the number does not fit in 32 bits.
    std::optional<std::uint64_t> GetGamma() {
        std::uint64_t v = 1;
        bool tooLarge = false;
        do {
            v = 2 * v + GetBit();
            if (v > 0xFFFFFFFFu) {
                tooLarge = true;
                v = 0;  // keep reading the bits, but the value is lost
            }
        } while (GetBit() == 1);
        if (tooLarge) return std::nullopt;
        return v;
    }

    std::uint64_t Room() const { return output_.size() - outPos_; }

    void Append(std::uint8_t byte) {
        if (Room() == 0) throw Fault{DECODE_OUTPUT_OVERRUN};
        output_[outPos_++] = byte;
    }

    void CheckOffset(std::uint64_t offset) const {
        if (offset == 0 || offset > outPos_) throw Fault{DECODE_BAD_OFFSET};
    }

    void CopyBack(std::uint64_t offset, std::optional<std::uint64_t> length) {
        if (!length || *length > Room()) throw Fault{DECODE_OUTPUT_OVERRUN};
        for (std::uint64_t i = 0; i < *length; i++) {
            output_[outPos_] = output_[outPos_ - offset];
            outPos_++;
        }
    }

    // The codepair's length bias, stated again on purpose rather than taken
    // from CodePairLengthBias, which the decoder, the compressor and the
    // test writer share: a slip there would otherwise go unseen by all.
    static std::uint64_t WithLengthBias(std::uint64_t n, std::uint64_t offset) {
        if (offset >= 32000) return n + 2;
        if (offset >= 1280) return n + 1;
        if (offset >= 128) return n;
        return n + 2;
    }

    void Decode() {
        std::uint8_t first = NextByte();
        if (!output_.empty())  // an empty output keeps none of its one literal
            output_[outPos_++] = first;
        for (;;) {
            if (GetBit() == 0) {  // literal
                if (Room() == 0) throw Fault{DECODE_OUTPUT_OVERRUN};
                Append(NextByte());
                continue;
            }
            if (GetBit() == 0) {  // codepair, or a repeat (high part 2)
                std::optional<std::uint64_t> g = GetGamma();
                if (g == 2) {
                    if (!lastOffset_) throw Fault{DECODE_REPEAT_BEFORE_MATCH};
                    CopyBack(*lastOffset_, GetGamma());
                } else {
                    std::uint8_t low = NextByte();
                    if (!g) throw Fault{DECODE_BAD_OFFSET};
                    std::uint64_t offset = (*g - 3) * 256 + low;
                    CheckOffset(offset);
                    lastOffset_ = offset;
                    std::optional<std::uint64_t> n = GetGamma();
                    if (n) n = WithLengthBias(*n, offset);
                    CopyBack(offset, n);
                }
                continue;
            }
            if (GetBit() == 0) {  // short match, or the end marker (offset 0)
                std::uint8_t b = NextByte();
                std::uint64_t offset = b >> 1;
                if (offset == 0) {
                    if (Room() != 0) throw Fault{DECODE_EARLY_END};
                    return;
                }
                CheckOffset(offset);
                lastOffset_ = offset;
                CopyBack(offset, 2 + (b & 1));
                continue;
            }
            unsigned v = 0;  // near byte: 4-bit distance, 0 for a zero byte
            for (int i = 0; i < 4; i++) v = 2 * v + GetBit();
            if (v == 0) {
                Append(0);
            } else {
                CheckOffset(v);
                Append(output_[outPos_ - v]);
            }
        }
    }

    std::span<const std::uint8_t> input_;
    std::span<std::uint8_t> output_;
    std::size_t inPos_ = 0;
    std::size_t outPos_ = 0;
    std::uint8_t tagByte_ = 0x80;
    std::optional<std::uint64_t> lastOffset_;
};

}  // namespace

DecodeResult ReferenceDecode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    return ReferenceDecoder(input, output).Run();
}
