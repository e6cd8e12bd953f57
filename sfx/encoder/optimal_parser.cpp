/*
 * Finds the cheapest token sequence chunk by chunk and hands it to the TokenWriter. ParseChunk
 * fills a table forwards, one row of ways per position, through Offer; WritePath then follows the
 * from links back from the chosen way and emits the tokens in stream order. When a long copy turns
 * up, TakeLongCopy writes the path so far, then the copy, and ends the chunk there. lastOffset_
 * carries the decoder's last offset from one chunk to the next. Positions must reach the matcher
 * in rising order, through either FindAndInsert or Skip.
 */
#include "sfx/encoder/optimal_parser.h"

#include <algorithm>
#include <vector>

#include "sfx/encoder/literal_coder.h"
#include "sfx/encoder/match_length.h"
#include "sfx/encoder/token_costs.h"

namespace sfx::encoder {

namespace {

enum class Kind : std::uint8_t { kLiteral, kNearByte, kShortMatch, kCodePair, kRepeat };

// One way into a position: the token that ends there and what it leaves.
struct Way {
    std::uint32_t cost;        // bits from the chunk's start
    std::uint32_t lastOffset;  // after the token; 0 while none is set
    std::uint32_t length;      // bytes the token covers
    std::uint32_t value;       // match offset or near-byte distance
    Kind kind;
    std::uint8_t from;  // which way into the token's first position
};

// What WritePath needs of a Way to emit its token, copied out because the links run backwards and
// the stream forwards.
struct Step {
    Kind kind;
    std::uint32_t length;
    std::uint32_t value;
};

class OptimalParser {
public:
    // The clamps keep the tables valid for odd settings: at least one way and one position, and at
    // most kMaxArrivals ways, which is the size of repeatLengths in ParseChunk and lets counts and
    // from fit a byte. ways_ has one row more than the chunk has positions, for the position where
    // it ends: 4096 positions with 8 arrivals make 4097 * 8 = 32776 ways. The sizes use arrivals_
    // and chunkLength_, so those members must stay declared before the vectors.
    OptimalParser(std::span<const std::uint8_t> data, BinaryTreeMatcher& matcher, const OptimalParserParams& params,
                  TokenWriter& out)
        : data_(data),
          size_(static_cast<std::uint32_t>(data.size())),
          matcher_(matcher),
          arrivals_(std::clamp<std::uint32_t>(params.arrivals, 1, kMaxArrivals)),
          chunkLength_(std::max<std::uint32_t>(1, std::min<std::uint32_t>(params.chunkLength, size_))),
          longCopyEdge_(std::max<std::uint32_t>(1, params.longCopyEdge)),
          out_(out),
          ways_((std::size_t{chunkLength_} + 1) * arrivals_),
          counts_(std::size_t{chunkLength_} + 1),
          matches_(matcher.MaxMatches()) {}

    void Run() {
        // The first byte is no token, but later matches may start there.
        matcher_.Skip(0);
        // A long copy may run past start + chunkLength_, so the next start has to be what
        // ParseChunk returns.
        std::uint32_t pos = 1;
        while (pos < size_) pos = ParseChunk(pos);
    }

private:
    std::uint32_t ParseChunk(std::uint32_t start);
    std::uint32_t TakeLongCopy(std::uint32_t start, std::uint32_t pos, std::uint32_t matchCount,
                               const std::uint32_t* repeatLengths);
    void Offer(std::uint32_t rel, const Way& way);
    // Whether a way of this cost would be turned away at rel at once.
    bool Hopeless(std::uint32_t rel, std::uint32_t cost) const {
        // The last way in a full row is its dearest. A tie is refused too, so the earlier of two
        // equal ways stays.
        return counts_[rel] == arrivals_ && cost >= ways_[std::size_t{rel} * arrivals_ + arrivals_ - 1].cost;
    }
    void WritePath(std::uint32_t start, std::uint32_t rel, std::uint32_t way);
    Way* WaysAt(std::uint32_t rel) { return &ways_[std::size_t{rel} * arrivals_]; }

    std::span<const std::uint8_t> data_;
    std::uint32_t size_;
    BinaryTreeMatcher& matcher_;
    std::uint32_t arrivals_;
    std::uint32_t chunkLength_;
    std::uint32_t longCopyEdge_;
    TokenWriter& out_;
    // Rows of arrivals_ ways, one per position relative to the chunk's start; only the first
    // counts_[rel] of a row are valid.
    std::vector<Way> ways_;
    std::vector<std::uint8_t> counts_;
    std::vector<Match> matches_;
    // Scratch of WritePath, a member so that its memory is reused from chunk to chunk.
    std::vector<Step> path_;
    // Must match what the decoder holds at the chunk's start, or repeats would copy from the wrong
    // place; 0 until a match has set it.
    std::uint32_t lastOffset_ = 0;
};

// Keeps the ways into a position sorted by cost, at most one per last offset.
void OptimalParser::Offer(std::uint32_t rel, const Way& way) {
    Way* list = WaysAt(rel);
    std::uint32_t count = counts_[rel];
    if (count == arrivals_ && way.cost >= list[count - 1].cost) return;
    std::uint32_t same = 0;
    while (same < count && list[same].lastOffset != way.lastOffset) ++same;
    // A dearer or equal way with the same last offset adds nothing. A cheaper one replaces the
    // old, which is taken out first so that the insertion below finds a sorted list.
    if (same < count) {
        if (list[same].cost <= way.cost) return;
        std::copy(list + same + 1, list + count, list + same);
        --count;
    }
    // A full row loses its dearest way. With 3 arrivals at costs 20, 24, 30, an offer of 22 moves
    // 24 over 30 and lands between 20 and 24.
    std::uint32_t slot = count < arrivals_ ? count++ : count - 1;
    while (slot > 0 && list[slot - 1].cost > way.cost) {
        list[slot] = list[slot - 1];
        --slot;
    }
    list[slot] = way;
    counts_[rel] = static_cast<std::uint8_t>(count);
}

std::uint32_t OptimalParser::ParseChunk(std::uint32_t start) {
    const std::uint32_t limit = std::min(size_, start + chunkLength_);
    std::fill(counts_.begin(), counts_.begin() + (limit - start + 1), 0);
    // The root of all paths in the chunk. Its length and kind are not read, since WritePath stops
    // at row 0.
    ways_[0] = {0, lastOffset_, 0, 0, Kind::kLiteral, 0};
    counts_[0] = 1;
    const std::uint32_t nice = matcher_.NiceLength();
    std::uint32_t repeatLengths[kMaxArrivals];

    for (std::uint32_t pos = start; pos < limit; ++pos) {
        const std::uint32_t rel = pos - start;
        const Way* here = WaysAt(rel);
        const std::uint32_t count = counts_[rel];
        // Must run before the long copy check, which depends on its result, and it also enters pos
        // into the matcher, so TakeLongCopy goes on from pos + 1.
        const std::uint32_t matchCount = matcher_.FindAndInsert(pos, matches_.data());
        const std::uint8_t* current = data_.data() + pos;
        const std::uint32_t available = size_ - pos;
        // Beyond the nice length the exact length does not matter here; TakeLongCopy measures it
        // again.
        const std::uint32_t compareLimit = std::min(available, nice);

        bool longCopy = matchCount > 0 && matches_[matchCount - 1].length >= nice;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t offset = here[k].lastOffset;
            // A last offset of 0 means none is set yet, and one above pos would read before the
            // data.
            repeatLengths[k] = offset != 0 && offset <= pos ? MatchLength(current, current - offset, compareLimit) : 0;
            longCopy = longCopy || repeatLengths[k] >= nice;
        }
        // Offers already made to later rows are dropped; the next chunk clears the counts.
        if (longCopy) return TakeLongCopy(start, pos, matchCount, repeatLengths);

        const std::uint32_t distance = NearByteDistance(data_, pos);
        const bool near = distance != kNoNearByte;
        const std::uint32_t byteBits = near ? kNearByteBits : kLiteralBits;
        const Kind byteKind = near ? Kind::kNearByte : Kind::kLiteral;
        // A single byte leaves the last offset alone. As it is offered from each way in, every
        // later row gets at least one way, so here[0] below exists.
        for (std::uint32_t k = 0; k < count; ++k) {
            Offer(rel + 1,
                  {here[k].cost + byteBits, here[k].lastOffset, 1, distance, byteKind, static_cast<std::uint8_t>(k)});
        }

        // Copies are cut at the chunk's end, so no offer lands beyond the last row.
        const std::uint32_t reach = limit - pos;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t top = std::min(repeatLengths[k], reach);
            for (std::uint32_t length = 2; length <= top; ++length) {
                const std::uint32_t cost = here[k].cost + RepeatBits(length);
                if (Hopeless(rel + length, cost)) continue;
                Offer(rel + length, {cost, here[k].lastOffset, length, here[k].lastOffset, Kind::kRepeat,
                                     static_cast<std::uint8_t>(k)});
            }
        }

        // A new offset replaces the last one whichever way came in, so only
        // the cheapest way in can lead to the cheapest way out.
        const std::uint32_t base = here[0].cost;
        // Matches are read in order of rising length, each offering only lengths the earlier ones
        // did not reach. With length 3 at offset 10 and then 6 at offset 500, the first offers 2
        // and 3, the second only 4 to 6.
        std::uint32_t covered = 1;
        for (std::uint32_t m = 0; m < matchCount; ++m) {
            const Match match = matches_[m];
            const std::uint32_t top = std::min(match.length, reach);
            std::uint32_t length = covered + 1;
            // Leaves length just past the short matches, so the codepair loop does not offer 2 and
            // 3 again at these offsets.
            if (match.offset <= kMaxShortMatchOffset) {
                for (; length <= std::min(top, kMaxShortMatchLength); ++length) {
                    if (Hopeless(rel + length, base + kShortMatchBits)) continue;
                    Offer(rel + length,
                          {base + kShortMatchBits, match.offset, length, match.offset, Kind::kShortMatch, 0});
                }
            }
            const std::uint32_t bias = CodePairLengthBias(match.offset);
            // The part of the cost that does not depend on the length, taken out of the loop. For
            // offset 300 it is 2 + GammaBits(4) + 8 = 14 bits above base; a stored length of 5
            // adds 4 more.
            const std::uint32_t offsetCost = base + CodePairBits(match.offset, bias + 2) - GammaBits(2);
            for (length = std::max(length, bias + 2); length <= top; ++length) {
                const std::uint32_t cost = offsetCost + GammaBits(length - bias);
                if (Hopeless(rel + length, cost)) continue;
                Offer(rel + length, {cost, match.offset, length, match.offset, Kind::kCodePair, 0});
            }
            covered = std::max(covered, match.length);
        }
    }
    const std::uint32_t end = limit - start;
    // Rows are sorted, so way 0 is the cheapest. The next chunk must go on from the last offset of
    // the very path written here.
    lastOffset_ = WaysAt(end)[0].lastOffset;
    WritePath(start, end, 0);
    return limit;
}

// A copy of the nice length or more at pos: code it whole, from whichever way
// in gets furthest (then costs least), and end the chunk.
std::uint32_t OptimalParser::TakeLongCopy(std::uint32_t start, std::uint32_t pos, std::uint32_t matchCount,
                                          const std::uint32_t* repeatLengths) {
    const std::uint32_t rel = pos - start;
    const Way* here = WaysAt(rel);
    const std::uint32_t count = counts_[rel];
    const std::uint8_t* current = data_.data() + pos;
    const std::uint32_t available = size_ - pos;
    const std::uint32_t nice = matcher_.NiceLength();
    // Lengths found so far stop at the nice length, so one that got there is measured on to the
    // end of the data, past the chunk's end if need be. Shorter ones are complete.
    auto fullLength = [&](std::uint32_t length, std::uint32_t offset) {
        return length >= nice ? MatchLength(current, current - offset, available) : length;
    };

    Match match{0, 0};
    if (matchCount > 0) {
        match = matches_[matchCount - 1];
        match.length = fullLength(match.length, match.offset);
    }
    std::uint32_t bestWay = 0;
    Step bestStep{Kind::kRepeat, 0, 0};
    std::uint64_t bestCost = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t offset = here[k].lastOffset;
        Step step{Kind::kRepeat, 0, offset};
        std::uint64_t cost = 0;
        // Below 2 a repeat cannot be coded, so the step keeps length 0 and loses to the match.
        if (repeatLengths[k] >= 2) {
            step.length = fullLength(repeatLengths[k], offset);
            cost = here[k].cost + std::uint64_t{RepeatBits(step.length)};
        }
        // Only a strictly longer match beats the repeat, which needs no offset in the stream. If
        // the match has this way's last offset, it is coded as a repeat as well.
        if (match.length > step.length) {
            step = {match.offset == offset ? Kind::kRepeat : Kind::kCodePair, match.length, match.offset};
            cost = here[k].cost + std::uint64_t{step.kind == Kind::kRepeat ? RepeatBits(step.length)
                                                                           : CodePairBits(step.value, step.length)};
        }
        if (step.length > bestStep.length || (step.length == bestStep.length && cost < bestCost)) {
            bestWay = k;
            bestStep = step;
            bestCost = cost;
        }
    }

    // The tokens up to pos have to be in the stream before the copy.
    WritePath(start, rel, bestWay);
    if (bestStep.kind == Kind::kRepeat) {
        out_.Repeat(bestStep.length);
    } else {
        out_.CodePair(bestStep.value, bestStep.length);
        lastOffset_ = bestStep.value;
    }
    // A repeat keeps the offset of the way it came from, which may differ from the one the chunk
    // began with.
    if (bestStep.kind == Kind::kRepeat) lastOffset_ = here[bestWay].lastOffset;

    const std::uint32_t end = pos + bestStep.length;
    std::uint32_t p = pos + 1;
    const std::uint32_t edge = longCopyEdge_;
    // With an edge of 8, a copy of 100 bytes at 50 enters 51..57 and 142..149 (50 is in already)
    // and leaves out the 84 positions between.
    if (bestStep.length > 2 * edge) {
        for (; p < pos + edge; ++p) matcher_.Skip(p);
        p = end - edge;
    }
    for (; p < end; ++p) matcher_.Skip(p);
    return end;
}

// Collects the steps from row rel back to row 0, then emits them reversed. Each token covers at
// least one byte, so the walk ends; pos follows the tokens because a literal takes its byte from
// the data.
void OptimalParser::WritePath(std::uint32_t start, std::uint32_t rel, std::uint32_t way) {
    path_.clear();
    while (rel > 0) {
        const Way& w = WaysAt(rel)[way];
        path_.push_back({w.kind, w.length, w.value});
        way = w.from;
        rel -= w.length;
    }
    std::uint32_t pos = start;
    for (auto step = path_.rbegin(); step != path_.rend(); ++step) {
        switch (step->kind) {
            case Kind::kLiteral: out_.Literal(data_[pos]); break;
            case Kind::kNearByte: out_.NearByte(step->value); break;
            case Kind::kShortMatch: out_.ShortMatch(step->value, step->length); break;
            case Kind::kCodePair: out_.CodePair(step->value, step->length); break;
            case Kind::kRepeat: out_.Repeat(step->length); break;
        }
        pos += step->length;
    }
}

}  // namespace

void ParseOptimal(std::span<const std::uint8_t> data, BinaryTreeMatcher& matcher, const OptimalParserParams& params,
                  TokenWriter& out) {
    OptimalParser(data, matcher, params, out).Run();
}

}  // namespace sfx::encoder
