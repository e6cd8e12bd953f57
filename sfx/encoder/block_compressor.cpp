#include "sfx/encoder/block_compressor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

enum class Parser { kLiteralsOnly, kLazy, kOptimal, kChainOptimal };

struct LevelParams {
    Parser parser;
    std::uint32_t depth;      // match finder: nodes or chain links visited per position
    std::uint32_t nice;       // match finder: compare no further than this
    std::uint32_t lookAhead;  // lazy parser
    OptimalParserParams optimal;
};

constexpr LevelParams kLevels[] = {
    {Parser::kLiteralsOnly, 0, 0, 0, {}},
    {Parser::kLazy, 4, 32, 0, {}},
    {Parser::kLazy, 16, 64, 0, {}},
    {Parser::kLazy, 32, 128, 1, {}},
    {Parser::kLazy, 128, 256, 2, {}},
    {Parser::kOptimal, 16, 64, 0, {1, 1u << 16}},
    {Parser::kOptimal, 32, 128, 0, {2, 1u << 16}},
    {Parser::kOptimal, 64, 256, 0, {4, 1u << 15}},
    {Parser::kOptimal, 128, 512, 0, {8, 1u << 14}},
    {Parser::kOptimal, 512, 1024, 0, {16, 1u << 14}},
};
static_assert(std::size(kLevels) == kMaxLevel - kMinLevel + 1);

void WriteLiterals(std::span<const std::uint8_t> data, TokenWriter& out) {
    for (std::size_t pos = 1; pos < data.size(); ++pos) out.Literal(data[pos]);
}

}  // namespace

int DefaultLevel() { return 6; }

std::vector<std::uint8_t> CompressBlock(std::span<const std::uint8_t> data, int level) {
    if (data.size() >= std::size_t{1} << 32) {
        throw std::length_error("a block holds less than 4 GiB");
    }
    if (level < kMinLevel || level > kMaxLevel) {
        throw std::out_of_range("compression levels run from 0 to 9");
    }
    LevelParams params = kLevels[level];
    if (const char* o = getenv("LVL")) { unsigned p,d,n,l,a,c; sscanf(o, "%u,%u,%u,%u,%u,%u", &p,&d,&n,&l,&a,&c); params = {Parser(p), d, n, l, {a, c}}; }

    std::vector<std::uint8_t> stream;
    // Literals cost 9 bits a byte at worst; any parse the levels pick is smaller.
    stream.reserve(data.size() + data.size() / 8 + 16);
    TokenWriter out(stream);
    if (data.empty()) {
        // The first literal is unconditional; the decoder drops it for an empty file.
        out.FirstByte(0);
        out.End();
        return stream;
    }
    out.FirstByte(data[0]);
    switch (params.parser) {
        case Parser::kLiteralsOnly:
            WriteLiterals(data, out);
            break;
        case Parser::kLazy: {
            HashChainMatcher matcher(data, params.depth, params.nice);
            ParseLazy(data, matcher, params.lookAhead, out);
            break;
        }
        case Parser::kChainOptimal: {
            HashChainMatcher matcher(data, params.depth, params.nice);
            ParseOptimal(data, matcher, params.optimal, out);
            break;
        }
        case Parser::kOptimal: {
            BinaryTreeMatcher matcher(data, params.depth, params.nice);
            ParseOptimal(data, matcher, params.optimal, out);
            break;
        }
    }
    out.End();
    stream.shrink_to_fit();
    return stream;
}

}  // namespace sfx::encoder
