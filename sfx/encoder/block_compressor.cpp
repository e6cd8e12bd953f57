/*
 * Turns a level number into a parser with its match finder and runs them over one block, while a
 * TokenWriter puts the tokens into the stream. Size and level are checked first, then the first
 * byte is written, then the chosen parser codes the rest and End closes the stream. An empty block
 * takes a short path of its own.
 */
#include "sfx/encoder/block_compressor.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "sfx/encoder/binary_tree_matcher.h"
#include "sfx/encoder/hash_chain_matcher.h"
#include "sfx/encoder/lazy_parser.h"
#include "sfx/encoder/literal_coder.h"
#include "sfx/encoder/optimal_parser.h"
#include "sfx/encoder/token_writer.h"

namespace sfx::encoder {

namespace {

enum class Parser { kLiteralsOnly, kLazy, kOptimal };

// A row sets just what its parser needs: the lazy rows leave optimal empty, and the optimal rows
// set lookAhead to 0.
struct LevelParams {
    Parser parser;
    MatchFinderParams finder;
    std::uint32_t lookAhead;  // lazy parser
    OptimalParserParams optimal;
};

// Indexed directly by level. The last finder number is the base-2 logarithm of the window: 16
// means 64 KiB at level 1, 22 means 4 MiB at level 7.
constexpr LevelParams kLevels[] = {
    {Parser::kLiteralsOnly, {}, 0, {}},
    {Parser::kLazy, {4, 32, 16}, 0, {}},
    {Parser::kLazy, {16, 64, 18}, 0, {}},
    {Parser::kLazy, {16, 64, 18}, 1, {}},
    {Parser::kLazy, {64, 256, 18}, 1, {}},
    {Parser::kOptimal, {8, 32, 17}, 0, {1, 1u << 16, 16}},
    {Parser::kOptimal, {16, 48, 20}, 0, {1, 1u << 16, 16}},
    {Parser::kOptimal, {32, 96, 22}, 0, {2, 1u << 15, 64}},
    {Parser::kOptimal, {64, 256, 32}, 0, {4, 1u << 14, 4096}},
    {Parser::kOptimal, {256, 1024, 32}, 0, {16, 1u << 14, 4096}},
};
static_assert(std::size(kLevels) == kMaxLevel - kMinLevel + 1);

// Starts at 1 because CompressBlock has already written data[0]; a one-byte block adds nothing
// here.
void WriteLiterals(std::span<const std::uint8_t> data, TokenWriter& out) {
    for (std::size_t pos = 1; pos < data.size(); ++pos) out.Literal(data[pos]);
}

}  // namespace

int DefaultLevel() { return 5; }

std::vector<std::uint8_t> CompressBlock(std::span<const std::uint8_t> data, int level,
                                        const CompressProgress& progress) {
    // The matchers and the lazy parser narrow the size to 32 bits, which would silently truncate a
    // larger one.
    if (data.size() >= std::size_t{1} << 32) {
        throw std::length_error("a block holds less than 4 GiB");
    }
    // Guards the table lookup below, which has no bounds check of its own.
    if (level < kMinLevel || level > kMaxLevel) {
        throw std::out_of_range("compression levels run from 0 to 9");
    }
    const LevelParams& params = kLevels[level];

    std::vector<std::uint8_t> stream;
    // Literals cost 9 bits a byte at worst; any parse the levels pick is smaller.
    stream.reserve(data.size() + data.size() / 8 + 16);
    // The byte written for an empty block is not input, so no progress callback is passed for it.
    TokenWriter out(stream, data.empty() ? nullptr : &progress);
    if (data.empty()) {
        // The first literal is unconditional; the decoder drops it for an empty file.
        out.FirstByte(0);
        out.End();
        return stream;
    }
    out.FirstByte(data[0]);
    switch (params.parser) {
        case Parser::kLiteralsOnly: WriteLiterals(data, out); break;
        case Parser::kLazy: {
            HashChainMatcher matcher(data, params.finder);
            ParseLazy(data, matcher, params.lookAhead, out);
            break;
        }
        case Parser::kOptimal: {
            BinaryTreeMatcher matcher(data, params.finder);
            ParseOptimal(data, matcher, params.optimal, out);
            break;
        }
    }
    out.End();
    // The reservation was for the worst case, 916 bytes for 800 of input, so this asks for the
    // unused part to be given back.
    stream.shrink_to_fit();
    return stream;
}

}  // namespace sfx::encoder
