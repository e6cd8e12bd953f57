// DecodeBlock in both builds (host and stub) and the reference decoder: the
// worked examples, the codepair length bias, malformed streams, and agreement
// with the reference on generated, damaged and random streams and on damaged
// compressor streams. Inputs and outputs end at guard pages, so a read or
// write past either end crashes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "block_stream_writer.h"
#include "format/block_decoder.h"
#include "decode_printers.h"
#include "decoder_variants.h"
#include "guard_buffer.h"
#include "reference_decoder.h"

#ifdef WP32_TEST_WITH_ENCODER
#include "sfx/encoder/block_compressor.h"
#endif

// Names the decoder in test failure messages.
void PrintTo(const DecoderVariant& variant, std::ostream* os) { *os << variant.name; }

namespace {

using Bytes = std::vector<std::uint8_t>;

// Adapts the pointer-and-size signature shared by the decoder variants to the two spans that
// ReferenceDecode takes, so the reference can stand in the same table as the two builds.
DecodeResult ReferenceDecodeBlock(const std::uint8_t* input, std::uint32_t inputSize, std::uint8_t* output,
                                  std::uint32_t outputSize) {
    return ReferenceDecode({input, inputSize}, {output, outputSize});
}

// Fixed cases run on the reference as well: they check it too.
const DecoderVariant kAllDecoders[] = {
    kDecoderVariants[0],
    kDecoderVariants[1],
    {"reference", ReferenceDecodeBlock},
};

// What one guarded decode leaves behind once its buffers are gone: the decoder's own report and a
// copy of the bytes it claims to have written.
struct Decoded {
    DecodeResult result;
    Bytes output;  // the first result.written bytes
};

// Runs one decoder on guarded copies of the input and of an output of exactly outputSize bytes,
// then copies the result out. The caller judges status and bytes; the two range checks here hold
// for valid and malformed streams alike.
Decoded DecodeGuarded(DecodeFunction decode, const Bytes& input, std::uint32_t outputSize,
                      GuardBuffer::Edge outputEdge = GuardBuffer::Edge::End) {
    GuardBuffer in(input);
    GuardBuffer out(outputSize, outputEdge);
    DecodeResult result = decode(in.data(), static_cast<std::uint32_t>(in.size()), out.data(), outputSize);
    EXPECT_LE(result.written, outputSize);
    EXPECT_LE(result.consumed, input.size());
    // The checks above do not stop the function when they fail, so the minimum keeps this copy
    // inside the output buffer even if a decoder reports too many bytes.
    return {result, Bytes(out.data(), out.data() + std::min(result.written, outputSize))};
}

// Steps three characters at a time: two hex digits and one separator. "61 29" has length 5, so i
// takes the values 0 and 3 and gives two bytes. A trailing separator is harmless and empty text
// gives no bytes, but a one-digit byte would shift everything behind it.
Bytes Hex(const std::string& text) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 3)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Builds the expected output of long overlapping copies: "xy" 1,500,001 times is 3,000,002 bytes.
Bytes Repeated(const std::string& text, std::size_t times) {
    Bytes bytes;
    for (std::size_t i = 0; i < times; i++) bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// Goes through the gtest value printer, so a result reads the same in a hand-written message as in
// a failed comparison.
std::string Describe(const DecodeResult& r) { return ::testing::PrintToString(r); }

// Value-parameterized fixture: each TEST_P below runs once per entry of kAllDecoders and gets its
// decoder from GetParam().
class EveryDecoder : public testing::TestWithParam<DecoderVariant> {};

// The variant's name becomes the test name suffix, so gtest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Decoders, EveryDecoder, testing::ValuesIn(kAllDecoders),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Worked examples -------------------------------------------------------

struct Example {
    const char* name;
    // Space-separated hex in the layout that Hex reads.
    const char* input;
    Bytes output;
};

// Tag bits are taken from the high end of a byte, and a new tag byte is fetched when they run out.
// First example: 61 is stored as it is; tag 29 is 0010 1001. Bits 0 and 0 take literals 62 and 63,
// 10 starts a codepair, and 10 is gamma 3, so high part 0 with low byte 03 gives offset 3. The
// last bits 01 and the first bits 00 of tag 30 make length 4. Bias 2 makes that 6 bytes; then 110
// and byte 00 end the stream.
const Example kExamples[] = {
    {"codepair with its length bias", "61 29 62 63 03 30 00", Text("abcabcabc")},
    {"zero byte, near byte, short match, repeat", "78 E1 CB 45 02 80 00", Hex("78 00 78 78 78 78 78 78")},
    {"single literal", "41 C0 00", Text("A")},
    {"eight literals from one tag byte", "41 00 42 43 44 45 46 47 48 49 C0 00", Text("ABCDEFGHI")},
    {"repeat without a length bias", "61 29 62 63 03 21 30 00", Text("abcabcabcabca")},
    {"repeat after a near byte keeps the match offset", "61 6E 62 04 71 60 00", Hex("61 62 61 62 62 62 62 62")},
    // the bits left in the last tag byte are ignored, whatever they are
    {"unused tag bits set", "61 29 62 63 03 37 00", Text("abcabcabc")},
};

TEST_P(EveryDecoder, DecodesWorkedExamples) {
    for (const Example& example : kExamples) {
        SCOPED_TRACE(example.name);
        Bytes input = Hex(example.input);
        // The output is exactly as large as the expected text, so a byte too many is an overrun
        // and a byte too few an early end; neither can pass as DECODE_OK.
        Decoded d = DecodeGuarded(GetParam().decode, input, static_cast<std::uint32_t>(example.output.size()));
        EXPECT_EQ(d.result.status, DECODE_OK);
        EXPECT_PRED_FORMAT2(SameBytes, d.output, example.output);
        // the end marker is the last byte read; the guard page proves nothing after it is
        EXPECT_EQ(d.result.consumed, input.size());
    }
}

// --- Codepair length bias by offset --------------------------------------

TEST_P(EveryDecoder, AddsTheCodePairLengthBiasByOffset) {
    // A match distance and the number of bytes the decoder must add to the length stored in the
    // stream.
    struct Case {
        std::uint32_t offset;
        std::uint32_t bias;  // stated here, not taken from CodePairLengthBias
    };
    // The offsets sit on both sides of each step: 2 up to 127, 0 from 128, 1 from 1280, 2 from
    // 32000. A comparison that is off by one fails on one of its two neighbours.
    const Case cases[] = {{127, 2}, {128, 0}, {1279, 0}, {1280, 1}, {31999, 1}, {32000, 2}};
    // The fixed seed makes failures repeatable, and random history makes a copy from a wrong
    // offset show up as wrong bytes.
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset));
        EXPECT_EQ(CodePairLengthBias(c.offset), c.bias);
        // The history is just as long as the offset, so the copy begins at the very first output
        // byte, the farthest a valid match can reach.
        Bytes expected(c.offset);
        for (auto& byte : expected) byte = static_cast<std::uint8_t>(rng());
        BlockStreamWriter w;
        w.FirstByte(expected[0]);
        for (std::size_t i = 1; i < expected.size(); i++) w.Literal(expected[i]);
        const std::uint32_t n = 5;
        // Written raw, so the stored length stays 5 and the bias is left to the decoder. For
        // offset 1280 the high part is 1280 >> 8 = 5, stored as gamma 8, and the low byte is 0;
        // the decoder must copy 5 + 1 = 6 bytes.
        w.RawCodePair((c.offset >> 8) + 3, static_cast<std::uint8_t>(c.offset), n);
        w.End();
        // Extends the expected output with the copy. The index moves forward because the vector
        // grows with each byte.
        for (std::uint32_t i = 0; i < n + c.bias; i++) expected.push_back(expected[expected.size() - c.offset]);

        Decoded d = DecodeGuarded(GetParam().decode, w.bytes(), static_cast<std::uint32_t>(expected.size()));
        EXPECT_EQ(d.result.status, DECODE_OK) << Describe(d.result);
        EXPECT_PRED_FORMAT2(SameBytes, d.output, expected);
    }
}

// --- Token sequences the examples do not show -----------------------------

TEST_P(EveryDecoder, DecodesTokenSequences) {
    // A stream given as writer calls and the full output it must decode to.
    struct Case {
        const char* name;
        std::function<void(BlockStreamWriter&)> write;
        Bytes output;
    };
    // In these cases CodePair takes the length that is really copied, while RawCodePair takes the
    // stored one, to which the decoder adds the bias. Repeat has no bias. A codepair right after
    // another match reads its offset as it would after a literal: gamma 3 still means high part 0.
    const Case cases[] = {
        {"offset 1, length 10 repeats the last byte",
         [](BlockStreamWriter& w) {
             w.FirstByte('x');
             // The source overlaps the destination: with offset 1 each copied byte is the one just
             // written, so one x grows to eleven. A block copy that assumes separate ranges would
             // give other bytes.
             w.CodePair(1, 10);
             w.End();
         },
         Text("xxxxxxxxxxx")},
        {"codepair and repeat right after a codepair",
         [](BlockStreamWriter& w) {
             w.FirstByte('a');
             for (char c : std::string("bcde")) w.Literal(c);
             w.CodePair(2, 4);           // dede
             // Stored length 2 plus bias 2 for an offset below 128 gives the 4 bytes.
             w.RawCodePair(3, 0x05, 2);  // offset 5, 4 bytes: eded
             w.Repeat(2);                // offset 5 again: ee
             w.End();
         },
         Text("abcdededeededee")},
        {"codepair and repeat right after a short match",
         [](BlockStreamWriter& w) {
             w.FirstByte('a');
             for (char c : std::string("bcde")) w.Literal(c);
             w.ShortMatch(1, 3);         // eee
             w.RawCodePair(3, 0x05, 2);  // offset 5, 4 bytes: deee
             w.Repeat(3);                // offset 5 again: ede
             w.End();
         },
         Text("abcdeeeedeeeede")},
        {"repeat after a literal uses the last match offset",
         [](BlockStreamWriter& w) {
             w.FirstByte('a');
             w.Literal('b');
             w.ShortMatch(2, 2);  // ab
             w.Literal('c');
             // The literal c between the match and the repeat leaves the remembered offset at 2;
             // from ababc this copies b, c and then the b just written.
             w.Repeat(3);  // offset 2: bcb
             w.End();
         },
         Text("ababcbcb")},
        {"a copy too long for the fast path's window",
         [](BlockStreamWriter& w) {
             w.FirstByte('x');
             w.Literal('y');
             w.CodePair(2, 3'000'000);
             w.End();
         },
         Repeated("xy", 1'500'001)},
        {"end marker byte 01",
         [](BlockStreamWriter& w) {
             w.FirstByte('q');
             w.Literal('r');
             w.End(0x01);
         },
         Text("qr")},
        {"empty file: one discarded literal, then the end",
         [](BlockStreamWriter& w) {
             // With an output size of 0 the first literal still has to be read but must not be
             // stored, so consumed covers the whole stream while nothing is written.
             w.FirstByte(0);
             w.End();
         },
         Bytes{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockStreamWriter w;
        c.write(w);
        Decoded d = DecodeGuarded(GetParam().decode, w.bytes(), static_cast<std::uint32_t>(c.output.size()));
        EXPECT_EQ(d.result.status, DECODE_OK) << Describe(d.result);
        EXPECT_EQ(d.result.consumed, w.bytes().size());
        EXPECT_PRED_FORMAT2(SameBytes, d.output, c.output);
    }
}

// Pins down the exact bytes for an empty file: the literal 00, the end tag 110 padded with zero
// bits to C0, and the marker byte 00.
TEST(EmptyFileStream, IsTheFirstLiteralAndTheEndMarker) {
    BlockStreamWriter w;
    w.FirstByte(0);
    w.End();
    EXPECT_PRED_FORMAT2(SameBytes, w.bytes(), Hex("00 C0 00"));
}

// --- Malformed streams ----------------------------------------------------

TEST_P(EveryDecoder, ReportsMalformedStreams) {
    // `write` ends with the field that shows the fault, so everything it wrote
    // is consumed; `after` adds bytes that must not be read.
    using Write = std::function<void(BlockStreamWriter&)>;
    // One fault: the fields up to the point of failure, the bytes behind it, and the exact status
    // and written count expected. A copy that does not fit leaves nothing behind, so written stays
    // at its value before the faulty token.
    struct Case {
        const char* name;
        Write write;
        Write after;
        std::uint32_t outputSize;
        DecodeStatus status;
        std::uint32_t written;
    };
    const Write nothing = [](BlockStreamWriter&) {};
    // A valid end and a stray byte behind the fault, so a decoder that reads on finds input to
    // take and its consumed count gives it away.
    const Write end = [](BlockStreamWriter& w) {
        w.End();
        w.Byte(0xFF);
    };
    // The low 32 bits of this number are all zero, so a decoder that kept only those would lose
    // the value instead of rejecting it.
    const std::uint64_t beyond32 = std::uint64_t{1} << 33;
    const Case cases[] = {
        {"empty input", nothing, nothing, 4, DECODE_INPUT_EXHAUSTED, 0},
        {"input ends after the first literal", [](auto& w) { w.FirstByte(0x41); }, nothing, 4, DECODE_INPUT_EXHAUSTED,
         1},
        {"input ends before a literal's byte",
         [](auto& w) {
             w.FirstByte(0x41);
             // Writes the tag byte but not the literal it announces, so the tag byte counts as
             // consumed.
             w.Bit(0);
         },
         nothing, 4, DECODE_INPUT_EXHAUSTED, 1},
        {"input ends inside a gamma number",
         [](auto& w) {
             w.FirstByte(0x41);
             w.Bits(0b10, 2);
             // With the two bits before them these fill the tag byte exactly. Each pair of ones is
             // a data bit and a "more follows" bit, so the number still needs a tag byte that is
             // not there.
             w.Bits(0b111111, 6);
         },
         nothing, 4, DECODE_INPUT_EXHAUSTED, 1},
        {"input ends before the end marker byte",
         [](auto& w) {
             w.FirstByte(0x41);
             // The output size of 1 is already reached, so the missing marker byte is the one
             // thing left to fail on.
             w.Bits(0b110, 3);
         },
         nothing, 1, DECODE_INPUT_EXHAUSTED, 1},
        {"repeat before any match",
         [](auto& w) {
             w.FirstByte(0x41);
             w.Bits(0b10, 2);
             // Gamma 2 in the offset's place asks for a repeat. The fault is raised here, before
             // the length is read, which is why the length is written by the second lambda.
             w.Gamma(2);
         },
         [](auto& w) {
             w.Gamma(3);
             w.End();
         },
         8, DECODE_REPEAT_BEFORE_MATCH, 1},
        {"repeat after a near byte, with no match before",
         [](auto& w) {
             w.FirstByte(0x41);
             // A near byte copies from one back but does not count as a match, so it must not
             // supply an offset for the repeat.
             w.NearByte(1);
             w.Bits(0b10, 2);
             w.Gamma(2);
         },
         [](auto& w) {
             w.Gamma(2);
             w.End();
         },
         8, DECODE_REPEAT_BEFORE_MATCH, 2},
        {"codepair offset 0",
         [](auto& w) {
             w.FirstByte(0x41);
             w.Bits(0b10, 2);
             w.Gamma(3);
             // Gamma 3 stands for high part 0, and with low byte 0 the offset is 0, which would
             // make a byte its own source.
             w.Byte(0);
         },
         [](auto& w) {
             w.Gamma(2);
             w.End();
         },
         8, DECODE_BAD_OFFSET, 1},
        {"codepair reaching before the start",
         [](auto& w) {
             w.FirstByte(0x41);
             w.Literal(0x42);
             w.Bits(0b10, 2);
             w.Gamma(3);
             // Offset 3 with two bytes written is one too far.
             w.Byte(3);
         },
         [](auto& w) {
             w.Gamma(2);
             w.End();
         },
         8, DECODE_BAD_OFFSET, 2},
        {"codepair offset beyond 32 bits",
         [&](auto& w) {
             w.FirstByte(0x41);
             w.Bits(0b10, 2);
             w.Gamma(beyond32);
             // The low byte is read before the offset is judged, even though the high part is
             // already out of range, so it counts as consumed.
             w.Byte(1);
         },
         [](auto& w) {
             w.Gamma(2);
             w.End();
         },
         8, DECODE_BAD_OFFSET, 1},
        {"short match reaching before the start",
         [](auto& w) {
             w.FirstByte(0x41);
             w.Bits(0b110, 3);
             // The byte holds the offset above its lowest bit, and that bit adds to the length: 2
             // << 1 is offset 2, length 2, while one byte is written.
             w.Byte(2 << 1);
         },
         end, 8, DECODE_BAD_OFFSET, 1},
        {"near byte reaching before the start",
         [](auto& w) {
             w.FirstByte(0x41);
             w.NearByte(2);
         },
         end, 8, DECODE_BAD_OFFSET, 1},
        {"literal beyond the output",
         [](auto& w) {
             w.FirstByte(0x41);
             // Room for the literal is checked before its byte is fetched, so the byte itself
             // belongs to what must stay unread.
             w.Bit(0);
         },
         [](auto& w) {
             w.Byte(0x42);
             w.End();
         },
         1, DECODE_OUTPUT_OVERRUN, 1},
        {"codepair beyond the output",
         [](auto& w) {
             w.FirstByte(0x41);
             w.CodePair(1, 5);
         },
         end, 4, DECODE_OUTPUT_OVERRUN, 1},
        {"codepair length beyond 32 bits",
         [&](auto& w) {
             w.FirstByte(0x41);
             w.RawCodePair(3, 1, beyond32);
         },
         end, 8, DECODE_OUTPUT_OVERRUN, 1},
        {"codepair length that wraps with its bias",
         [](auto& w) {
             w.FirstByte(0x41);
             // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would fit into the 8-byte output; the
             // length check must not rely on the wrapped sum.
             w.RawCodePair(3, 1, 0xFFFFFFFFu);
         },
         end, 8, DECODE_OUTPUT_OVERRUN, 1},
        {"repeat beyond the output",
         [](auto& w) {
             w.FirstByte(0x41);
             w.ShortMatch(1, 2);
             // One literal and two copied bytes make 3; six more would need 9 of 8 bytes.
             w.Repeat(6);
         },
         end, 8, DECODE_OUTPUT_OVERRUN, 3},
        {"repeat length beyond 32 bits",
         [&](auto& w) {
             w.FirstByte(0x41);
             w.ShortMatch(1, 2);
             w.Repeat(beyond32);
         },
         end, 8, DECODE_OUTPUT_OVERRUN, 3},
        {"short match beyond the output",
         [](auto& w) {
             w.FirstByte(0x41);
             w.ShortMatch(1, 3);
         },
         end, 3, DECODE_OUTPUT_OVERRUN, 1},
        {"near byte beyond the output",
         [](auto& w) {
             w.FirstByte(0x41);
             // Value 0 stores a zero byte and has no offset to check, so this fault is purely
             // about space.
             w.NearByte(0);
         },
         end, 1, DECODE_OUTPUT_OVERRUN, 1},
        {"end before the output is full",
         [](auto& w) {
             w.FirstByte(0x41);
             w.Literal(0x42);
             w.End();
         },
         [](auto& w) { w.Byte(0xFF); }, 3, DECODE_EARLY_END, 2},
        {"empty output takes no second literal",
         [](auto& w) {
             w.FirstByte(0);
             w.Bit(0);
         },
         [](auto& w) {
             w.Byte(0);
             w.End();
         },
         0, DECODE_OUTPUT_OVERRUN, 0},
        {"empty output has nothing to copy from",
         [](auto& w) {
             w.FirstByte(0);
             w.Bits(0b110, 3);
             // The discarded first literal is no history: offset 1 is out of reach with nothing
             // written. The copy would not fit either, so this also fixes the order of the checks,
             // with the offset judged first.
             w.Byte(1 << 1);
         },
         end, 0, DECODE_BAD_OFFSET, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockStreamWriter w;
        c.write(w);
        // Taken before the trailing fields are added. Their bits may land in a tag byte that is
        // already written and so already counted, but their new bytes lie beyond this count.
        const std::size_t consumed = w.bytes().size();
        c.after(w);
        Decoded d = DecodeGuarded(GetParam().decode, w.bytes(), c.outputSize);
        EXPECT_EQ(d.result.status, c.status) << Describe(d.result);
        EXPECT_EQ(d.result.written, c.written);
        EXPECT_EQ(d.result.consumed, consumed);
    }
}

// --- Agreement with the reference decoder ---------------------------------

// Builds a valid stream from random tokens of every kind and keeps the
// output it must decode to.
class StreamGenerator {
public:
    // One seed describes one stream, so the seed in a failure message is enough to rebuild it.
    explicit StreamGenerator(std::uint32_t seed) : rng_(seed) {}

    // Appends tokens until at least size bytes are out; the last token may overshoot, so callers
    // take the real size from output(). The literal at the start gives the matches something to
    // copy from. Call it once per generator, as it closes the stream.
    void Generate(std::size_t size) {
        Emit(Pick(256));
        while (out_.size() < size) {
            switch (Pick(6)) {
                case 0: Literals(); break;
                case 1: NewMatch(); break;
                case 2: RepeatMatch(); break;
                case 3: ShortMatch(); break;
                case 4: NearByte(); break;
                // The sixth value goes to new matches as well, which gives them two chances in
                // six.
                default: NewMatch(); break;
            }
        }
        // Both marker bytes, 00 and 01, end a stream.
        writer_.End(static_cast<std::uint8_t>(Pick(2)));
    }

    const Bytes& stream() const { return writer_.bytes(); }
    const Bytes& output() const { return out_; }

private:
    // Uniform in 0 to bound - 1; bound must be at least 1, or the subtraction wraps. The standard
    // does not fix how the distribution maps its input, so another standard library may build
    // other streams from the same seed.
    std::uint32_t Pick(std::uint32_t bound) { return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(rng_); }

    // Offsets near the edges of the length bias and of the fast paths.
    std::uint32_t PickOffset() {
        static const std::uint32_t kEdges[] = {1,  2,   3,   4,   5,   6,    7,    8,     9,     15,   16,
                                               17, 127, 128, 255, 256, 1279, 1280, 31999, 32000, 32001};
        const std::uint32_t written = static_cast<std::uint32_t>(out_.size());
        // One time in three an edge offset, otherwise a near one of at most 64. The next line
        // replaces either, one time in four, with a distance anywhere in the output.
        std::uint32_t offset = Pick(3) == 0 ? kEdges[Pick(std::size(kEdges))] : 1 + Pick(std::min(written, 64u));
        if (Pick(4) == 0) offset = 1 + Pick(written);
        // An edge offset may lie beyond what is written: with 100 bytes out, 1280 becomes 100, the
        // copy from the very start.
        return std::min(offset, written);
    }

    // Half the lengths are 2 to 21, a quarter up to 301 and a quarter up to 4001. Two is the least
    // because a gamma number cannot be smaller.
    std::uint32_t PickLength() {
        switch (Pick(4)) {
            case 0: return 2 + Pick(300);
            case 1: return 2 + Pick(4000);
            default: return 2 + Pick(20);
        }
    }

    // Adds a byte to the stream and to the expected output together. The first byte of a stream
    // has no tag bit, hence the separate writer call.
    void Emit(std::uint8_t byte) {
        if (out_.empty()) writer_.FirstByte(byte);
        else
            writer_.Literal(byte);
        out_.push_back(byte);
    }

    void Literals() {
        // The inner draw picks between short groups of 1 to 4 and longer ones of 1 to 40 literals.
        for (std::uint32_t n = 1 + Pick(Pick(2) ? 4 : 40); n > 0; n--) Emit(static_cast<std::uint8_t>(Pick(256)));
    }

    // Byte by byte on purpose: out_ grows with each step, so an offset smaller than the length
    // reads bytes this same copy has produced. After "ab", offset 1 and length 3 give "abbbb". The
    // offset must be 1 to the current size.
    void Copy(std::uint32_t offset, std::uint32_t length) {
        for (std::uint32_t i = 0; i < length; i++) out_.push_back(out_[out_.size() - offset]);
    }

    void NewMatch() {
        const std::uint32_t offset = PickOffset();
        // The stored length is the real one less the bias and must still be at least 2. For offset
        // 5 the bias is 2, so a drawn length of 2 is raised to 4.
        const std::uint32_t length = std::max(PickLength(), CodePairLengthBias(offset) + 2);
        writer_.CodePair(offset, length);
        Copy(offset, length);
        lastOffset_ = offset;
    }

    void RepeatMatch() {
        // A repeat before the first match would be malformed, so a new match takes its place.
        if (lastOffset_ == 0) return NewMatch();
        const std::uint32_t length = PickLength();
        writer_.Repeat(length);
        Copy(lastOffset_, length);
    }

    void ShortMatch() {
        // The offset has seven bits, hence 127, and starts at 1 because offset 0 in this token
        // marks the end of the stream.
        const std::uint32_t offset = 1 + Pick(std::min<std::uint32_t>(127, static_cast<std::uint32_t>(out_.size())));
        const std::uint32_t length = 2 + Pick(2);
        writer_.ShortMatch(offset, length);
        Copy(offset, length);
        // A short match sets the offset for later repeats just as a codepair does.
        lastOffset_ = offset;
    }

    void NearByte() {
        // Four bits give 0 to 15, and the distance may not exceed the bytes written. With one byte
        // out the bound is 2, so v is 0 or 1.
        const std::uint32_t v = Pick(std::min<std::uint32_t>(16, static_cast<std::uint32_t>(out_.size()) + 1));
        writer_.NearByte(v);
        // Value 0 means a zero byte, not a distance. lastOffset_ is left alone, since a near byte
        // does not change what a repeat copies from.
        out_.push_back(v == 0 ? 0 : out_[out_.size() - v]);
    }

    std::mt19937 rng_;
    BlockStreamWriter writer_;
    Bytes out_;
    // 0 means no match yet; real offsets start at 1.
    std::uint32_t lastOffset_ = 0;
};

// Both builds must match the reference in status, written, consumed and the
// bytes written, whatever the input.
void ExpectAgreement(const Bytes& input, std::uint32_t outputSize, GuardBuffer::Edge outputEdge) {
    Bytes referenceOut(outputSize);
    DecodeResult expected = ReferenceDecode(input, referenceOut);
    // Drops the part the reference did not write, so the comparison covers written bytes alone.
    referenceOut.resize(expected.written);
    for (const DecoderVariant& variant : kDecoderVariants) {
        SCOPED_TRACE(variant.name);
        Decoded d = DecodeGuarded(variant.decode, input, outputSize, outputEdge);
        // ASSERT macros leave only this function, so callers that loop have to test
        // HasFatalFailure() themselves to stop at the first bad case.
        ASSERT_EQ(d.result.status, expected.status) << Describe(d.result) << " vs " << Describe(expected);
        ASSERT_EQ(d.result.written, expected.written);
        ASSERT_EQ(d.result.consumed, expected.consumed);
        ASSERT_PRED_FORMAT2(SameBytes, d.output, referenceOut);
    }
}

// Alternates the guarded edge of the output between neighbouring cases, as one buffer is guarded
// at the edge asked for.
GuardBuffer::Edge EdgeFor(std::uint32_t i) { return i % 2 ? GuardBuffer::Edge::Start : GuardBuffer::Edge::End; }

TEST(DecoderAgreement, GeneratedStreamsDecodeToTheirOutput) {
    for (std::uint32_t seed = 0; seed < 300; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        StreamGenerator g(seed);
        // Seeds divisible by 50 give at least 70000 bytes, enough history for offsets past 32000;
        // other multiples of 3 give 3000. The rest stay small: seed 7 asks for 8 bytes.
        g.Generate(seed % 50 == 0 ? 70000 : seed % 3 == 0 ? 3000 : 1 + seed % 100);
        const auto size = static_cast<std::uint32_t>(g.output().size());
        for (const DecoderVariant& variant : kAllDecoders) {
            SCOPED_TRACE(variant.name);
            Decoded d = DecodeGuarded(variant.decode, g.stream(), size, EdgeFor(seed));
            ASSERT_EQ(d.result.status, DECODE_OK) << Describe(d.result);
            ASSERT_EQ(d.result.consumed, g.stream().size());
            ASSERT_PRED_FORMAT2(SameBytes, d.output, g.output());
        }
    }
}

// The same faults as above, but behind 40 literals and with input and output
// to spare, where the host build takes tokens on its fast path.
TEST(DecoderAgreement, FaultsFarFromTheEndsFailAlike) {
    using Write = std::function<void(BlockStreamWriter&)>;
    // Holds the status alone; written and consumed are compared with the reference instead.
    struct Case {
        const char* name;
        Write fault;
        DecodeStatus status;
    };
    const std::uint64_t beyond32 = std::uint64_t{1} << 33;
    const Case cases[] = {
        {"repeat before any match", [](auto& w) { w.Repeat(3); }, DECODE_REPEAT_BEFORE_MATCH},
        {"codepair offset 0", [](auto& w) { w.RawCodePair(3, 0, 2); }, DECODE_BAD_OFFSET},
        {"codepair reaching before the start", [](auto& w) { w.CodePair(41, 4); }, DECODE_BAD_OFFSET},
        {"codepair offset of 21 gamma pairs", [](auto& w) { w.RawCodePair(std::uint64_t{1} << 21, 0, 2); },
         DECODE_BAD_OFFSET},
        {"codepair offset beyond 32 bits", [&](auto& w) { w.RawCodePair(beyond32, 1, 2); }, DECODE_BAD_OFFSET},
        {"short match reaching before the start",
         [](auto& w) {
             // A short match from 41 back, one more than the 40 bytes written.
             w.Bits(0b110, 3);
             w.Byte(41 << 1);
         },
         DECODE_BAD_OFFSET},
        {"codepair beyond the output", [](auto& w) { w.CodePair(1, 101); }, DECODE_OUTPUT_OVERRUN},
        {"codepair length beyond 32 bits", [&](auto& w) { w.RawCodePair(3, 1, beyond32); }, DECODE_OUTPUT_OVERRUN},
        {"codepair length that wraps with its bias", [](auto& w) { w.RawCodePair(3, 1, 0xFFFFFFFFu); },
         DECODE_OUTPUT_OVERRUN},
        {"repeat beyond the output",
         [](auto& w) {
             w.ShortMatch(1, 2);
             w.Repeat(99);
         },
         DECODE_OUTPUT_OVERRUN},
        {"end before the output is full", [](auto& w) { w.End(); }, DECODE_EARLY_END},
    };
    // The 40 literals leave room for 100 bytes. The overruns miss by one: a copy of 101, or a
    // short match of 2 and a repeat of 99.
    const std::uint32_t outputSize = 40 + 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockStreamWriter w;
        w.FirstByte(0);
        for (std::uint8_t i = 1; i < 40; i++) w.Literal(i);
        c.fault(w);
        w.End();
        // Padding that keeps the end of the input well away from the fault.
        for (int i = 0; i < 24; i++) w.Byte(0xFF);
        Bytes reference(outputSize);
        // Agreement alone would also hold if all the decoders gave the same wrong status, so the
        // reference is first checked against the stated one.
        EXPECT_EQ(ReferenceDecode(w.bytes(), reference).status, c.status);
        ExpectAgreement(w.bytes(), outputSize, GuardBuffer::Edge::End);
    }
}

TEST(DecoderAgreement, DamagedStreamsFailAlike) {
    std::mt19937 rng(99);
    for (std::uint32_t seed = 0; seed < 200; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        StreamGenerator g(1000 + seed);
        // The product is reduced before 1 is added: seed 199 gives 2587 % 2000 + 1 = 588 as the
        // least size.
        g.Generate(1 + seed * 13 % 2000);
        const Bytes& stream = g.stream();
        const auto size = static_cast<std::uint32_t>(g.output().size());

        // cut short anywhere
        Bytes cut(stream.begin(), stream.begin() + rng() % stream.size());
        // The cut keeps between 0 bytes and one less than the full stream, so the empty input is
        // possible and the whole one is not.
        ExpectAgreement(cut, size, EdgeFor(seed));
        // one bit flipped
        Bytes flipped = stream;
        flipped[rng() % flipped.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        ExpectAgreement(flipped, size, EdgeFor(seed + 1));
        // an output a little too small or too large
        ExpectAgreement(stream, size - std::min<std::uint32_t>(size, 1 + rng() % 20), EdgeFor(seed));
        // With 1 to 20 bytes of extra room the intact stream reaches its end marker too soon.
        ExpectAgreement(stream, size + 1 + rng() % 20, EdgeFor(seed + 1));
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(DecoderAgreement, RandomBytesFailAlike) {
    std::mt19937 rng(5);
    for (std::uint32_t i = 0; i < 20000; i++) {
        // Lengths run from 0 to 63, so the empty input is among the cases.
        Bytes input(rng() % 64);
        // mostly zero bytes: long runs of literals and matches get further
        const bool sparse = i % 2;
        // In sparse cases three bytes in four are forced to zero; the others are fully random, and
        // in the remaining cases all of them are.
        for (auto& byte : input) byte = static_cast<std::uint8_t>(sparse && rng() % 4 ? 0 : rng());
        ExpectAgreement(input, rng() % 200, EdgeFor(i));
        if (testing::Test::HasFatalFailure()) {
            // The loop sets no trace, so the case number is reported here.
            ADD_FAILURE() << "case " << i;
            return;
        }
    }
}

#ifdef WP32_TEST_WITH_ENCODER
// --- Damaged compressor streams ---------------------------------------------
//
// The compressor's streams have token mixes, long gammas and far offsets that
// the generated streams above rarely reach. Each one is damaged in every way
// of the table at positions all along it; both builds must still agree with
// the reference.

// Words and lines, some lines repeated as in a log or a listing.
Bytes TextLike(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const char* syllables[] = {"in",  "stal", "ler", "ex", "tract", "file", "path", "win", "dows",
                               "sys", "tem",  "reg", "is", "ter",   "the",  "of",   "and", "to"};
    std::vector<std::string> words;
    for (int i = 0; i < 400; i++) {
        std::string word;
        for (std::uint32_t n = 1 + rng() % 3; n > 0; n--) word += syllables[rng() % std::size(syllables)];
        words.push_back(word);
    }
    std::vector<std::string> lines;
    Bytes text;
    while (text.size() < size) {
        std::string line;
        // After the first line, about one in four is an exact copy of an earlier one, which gives
        // the compressor long matches at varied distances.
        if (!lines.empty() && rng() % 4 == 0) {
            line = lines[rng() % lines.size()];
        } else {
            // Adds 3 to 14 words. Each index is the smaller of two draws, so words early in the
            // list turn up more often, as common words do.
            for (std::uint32_t n = 3 + rng() % 12; n > 0; n--)
                line += words[std::min(rng() % words.size(), rng() % words.size())] + (rng() % 9 ? " " : ", ");
            line += std::to_string(rng() % 100000) + ".\r\n";
            lines.push_back(line);
        }
        text.insert(text.end(), line.begin(), line.end());
    }
    text.resize(size);
    return text;
}

// A program file's shape: a header padded with zeros, code built from a few
// instruction forms with varying operands, tables of rising 32-bit addresses,
// zero-terminated names and UTF-16 strings, sections aligned to 512 bytes.
Bytes ProgramLike(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes data = Text("MZ");
    data.resize(0x400);
    data[0x80] = 'P';
    data[0x81] = 'E';
    // Appends the value low byte first: 0x401000 becomes 00 10 40 00.
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; i++) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const Bytes forms[] = {Hex("55 8B EC"), Hex("8B 45"), Hex("89 45"), Hex("E8"),       Hex("FF 15"),
                           Hex("83 C4"),    Hex("5D C3"), Hex("6A"),    Hex("85 C0 74"), Hex("33 C0")};
    std::uint32_t address = 0x401000;
    while (data.size() < size) {
        switch (rng() % 3) {
            case 0:  // code
                for (int i = 0; i < 3000; i++) {
                    const Bytes& form = forms[rng() % std::size(forms)];
                    data.insert(data.end(), form.begin(), form.end());
                    // One-byte forms and FF 15 get a four-byte operand, 55 8B EC gets none, and
                    // the others get one byte that is a multiple of 4.
                    if (form.size() == 1 || form[0] == 0xFF) put32(address + (rng() % 0x4000) * 4);
                    else if (form[0] != 0x55)
                        data.push_back(static_cast<std::uint8_t>(rng() % 64 * 4));
                }
                break;
            case 1:  // address table and names
                // The increment happens inside the call, so the addresses rise by 2 to 41 and go
                // on rising from one table to the next.
                for (int i = 0; i < 500; i++) put32(address += 2 + rng() % 40);
                for (int i = 0; i < 200; i++) {
                    std::string name = "Get" + std::to_string(rng() % 50) + (rng() % 2 ? "A" : "W");
                    data.insert(data.end(), name.begin(), name.end() + 1);
                }
                break;
            default:  // UTF-16 strings
                // The source is plain ASCII, so a zero byte after each character makes it
                // little-endian UTF-16.
                for (const std::uint8_t c : TextLike(4000, rng())) {
                    data.push_back(c);
                    data.push_back(0);
                }
        }
        // Rounds up to a multiple of 512 and fills with zeros: 1025 bytes become 1536.
        data.resize((data.size() + 511) / 512 * 512);
    }
    data.resize(size);
    return data;
}

// Long runs of one byte, short periods, a random chunk repeated with a few
// changes, and copies from far back: long lengths and offsets beyond 32000.
Bytes LongRepeats(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes chunk(5000);
    for (auto& byte : chunk) byte = static_cast<std::uint8_t>(rng());
    Bytes data;
    while (data.size() < size) {
        switch (rng() % 4) {
            case 0:
                data.insert(data.end(), 1000 + rng() % 60000, static_cast<std::uint8_t>(rng() % 3 ? 0 : rng()));
                break;
            case 1:
                // The period is 2 to 8 bytes. Multiples of 37 from 0 to 7 stay distinct as bytes
                // (7 * 37 = 259 is stored as 3), so no shorter period hides inside it.
                for (std::uint32_t n = 2000 + rng() % 20000, period = 2 + rng() % 7; n > 0; n--)
                    data.push_back(static_cast<std::uint8_t>(n % period * 37));
                break;
            case 2:
                // The change stays in the chunk, so later copies differ from earlier ones by the
                // flips made in between.
                chunk[rng() % chunk.size()] ^= 0x40;
                data.insert(data.end(), chunk.begin(), chunk.end());
                break;
            default:
                if (data.size() > 1000) {
                    // At most half of the data is taken, which keeps the divisor on the next line
                    // above zero: with 10000 bytes and a draw of 40000, length is 5000 and from is
                    // 0 to 4999.
                    const std::size_t length = std::min<std::size_t>(data.size() / 2, 1000 + rng() % 90000);
                    const std::size_t from = rng() % (data.size() - length);
                    data.insert(data.end(), data.begin() + from, data.begin() + from + length);
                }
        }
    }
    data.resize(size);
    return data;
}

// One way to spoil a test case. apply works on copies that the caller makes afresh, and position
// must lie inside the stream as it is before the change.
struct Damage {
    const char* name;
    // changes the stream or the output size at position (within the stream)
    std::function<void(Bytes& stream, std::uint32_t& outputSize, std::size_t position, std::mt19937& rng)> apply;
};

// Overwrites up to `length` bytes from position with what `byte` gives.
void Overwrite(Bytes& stream, std::size_t position, std::size_t length, const std::function<std::uint8_t()>& byte) {
    // Stops at the end of the stream, so the size stays the same. byte is called once per
    // position, which lets random fills differ from byte to byte.
    for (std::size_t i = position; i < std::min(stream.size(), position + length); i++) stream[i] = byte();
}

// Seven entries change the stream and the last two change only the output size. The shortened size
// is computed in 64 bits, because 300,000 times a position of 100,000 does not fit in 32; position
// 0 gives an empty output.
const Damage kDamages[] = {
    {"one bit flipped",
     [](Bytes& s, auto&, auto p, auto& rng) { s[p] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); }},
    {"cut short", [](Bytes& s, auto&, auto p, auto&) { s.resize(p); }},
    {"one byte dropped", [](Bytes& s, auto&, auto p, auto&) { s.erase(s.begin() + static_cast<std::ptrdiff_t>(p)); }},
    {"one byte inserted",
     [](Bytes& s, auto&, auto p, auto& rng) {
         s.insert(s.begin() + static_cast<std::ptrdiff_t>(p), static_cast<std::uint8_t>(rng()));
     }},
    {"16 random bytes",
     [](Bytes& s, auto&, auto p, auto& rng) { Overwrite(s, p, 16, [&] { return static_cast<std::uint8_t>(rng()); }); }},
    // all-ones tag bits make gamma numbers run on past 32 and 64 bits
    {"40 bytes FF", [](Bytes& s, auto&, auto p, auto&) { Overwrite(s, p, 40, [] { return std::uint8_t{0xFF}; }); }},
    {"40 bytes 00", [](Bytes& s, auto&, auto p, auto&) { Overwrite(s, p, 40, [] { return std::uint8_t{0x00}; }); }},
    // the output's end falls at the point that far along the stream
    {"output cut short", [](Bytes& s, std::uint32_t& size, auto p,
                            auto&) { size = static_cast<std::uint32_t>(std::uint64_t{size} * p / s.size()); }},
    {"output a little too large",
     [](auto&, std::uint32_t& size, auto p, auto&) { size += 1 + static_cast<std::uint32_t>(p % 300); }},
};

TEST(DecoderAgreement, DamagedCompressorStreamsFailAlike) {
    struct Input {
        const char* name;
        Bytes data;
    };
    const Input inputs[] = {
        {"text", TextLike(300'000, 1)},
        {"program", ProgramLike(300'000, 2)},
        {"long repeats", LongRepeats(400'000, 3)},
    };
    // Different levels give different token mixes for the same data.
    const int levels[] = {1, 4, 9};
    const std::size_t positionsPerDamage = 12;
    std::uint32_t caseNumber = 0;
    for (const Input& input : inputs) {
        for (const int level : levels) {
            SCOPED_TRACE(std::string(input.name) + " at level " + std::to_string(level));
            const Bytes stream = sfx::encoder::CompressBlock(input.data, level);
            const auto size = static_cast<std::uint32_t>(input.data.size());
            // The undamaged stream goes first: the builds must agree with the reference on it, and
            // the next check shows that the agreed output is the original data.
            ExpectAgreement(stream, size, GuardBuffer::Edge::End);
            ASSERT_PRED_FORMAT2(SameBytes, DecodeGuarded(DecodeBlock, stream, size).output, input.data);
            std::mt19937 rng(static_cast<std::uint32_t>(level));
            for (const Damage& damage : kDamages) {
                // Point i falls in the i-th twelfth of the stream. For 120000 bytes and i = 3 it
                // is (360000 + 0 to 9999) / 12, so 30000 to 30833. The random part is taken modulo
                // a twelfth of the size, so a stream must have at least 12 bytes.
                for (std::size_t i = 0; i < positionsPerDamage; i++) {
                    // the first and last bytes, and points in between that differ by damage
                    const std::size_t position =
                        i == 0 ? 0
                        : i == positionsPerDamage - 1
                            ? stream.size() - 1
                            : (i * stream.size() + rng() % (stream.size() / positionsPerDamage)) / positionsPerDamage;
                    SCOPED_TRACE(std::string(damage.name) + " at " + std::to_string(position) + " of " +
                                 std::to_string(stream.size()));
                    // Each case starts from the intact stream and size, so damages do not add up.
                    Bytes damaged = stream;
                    std::uint32_t outputSize = size;
                    damage.apply(damaged, outputSize, position, rng);
                    ExpectAgreement(damaged, outputSize, EdgeFor(caseNumber++));
                    if (testing::Test::HasFatalFailure()) return;
                }
            }
        }
    }
}
#endif

}  // namespace
