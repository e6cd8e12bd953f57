/*
 * Codes a block from its second byte on by taking the match that saves the most bits over
 * literals, unless a position just ahead saves more. Run drives the loop; ChoiceAt links earlier
 * positions into the matcher and caches what Evaluate finds, and Evaluate hands its candidates to
 * Consider for pricing. The last offset is shared state that changes the price of a match, so
 * coding a match empties the cache.
 */
#include "sfx/encoder/lazy_parser.h"

#include <algorithm>
#include <array>

#include "sfx/encoder/literal_coder.h"
#include "sfx/encoder/match_length.h"
#include "sfx/encoder/token_costs.h"

namespace sfx::encoder {

namespace {

// The cache has one slot more than this, so the current position and the four after it fall into
// five different slots.
inline constexpr std::uint32_t kMaxLookAhead = 4;

struct Choice {
    std::uint32_t length = 0;  // 0: no match worth coding
    std::uint32_t offset = 0;
    std::int64_t saving = 0;  // bits saved over literals
};

class LazyParser {
public:
    LazyParser(std::span<const std::uint8_t> data, HashChainMatcher& matcher, std::uint32_t lookAhead, TokenWriter& out)
        : data_(data),
          size_(static_cast<std::uint32_t>(data.size())),
          matcher_(matcher),
          lookAhead_(std::min(lookAhead, kMaxLookAhead)),
          out_(out) {}

    void Run();

private:
    // Best match at pos with the current last offset; computed once per
    // position (only literals are coded while looking ahead, and they keep
    // the last offset).
    const Choice& ChoiceAt(std::uint32_t pos);
    Choice Evaluate(std::uint32_t pos) const;
    void Consider(Choice& best, std::uint32_t length, std::uint32_t offset) const;

    std::span<const std::uint8_t> data_;
    std::uint32_t size_;
    HashChainMatcher& matcher_;
    std::uint32_t lookAhead_;
    TokenWriter& out_;
    std::uint32_t lastOffset_ = 0;  // 0: none set yet
    std::array<Choice, kMaxLookAhead + 1> cache_{};
    // 0 marks an unused slot, which works because Run starts at position 1 and never asks for
    // position 0.
    std::array<std::uint32_t, kMaxLookAhead + 1> cachedAt_{};
};

// A cost of 0 bits rules the match out. At 9 bits a literal, four bytes coded in 20 bits save 16.
// The strict comparison keeps the earlier candidate on a tie and drops matches that save nothing,
// so length stays 0 when none pays.
void LazyParser::Consider(Choice& best, std::uint32_t length, std::uint32_t offset) const {
    const std::uint32_t bits = offset == lastOffset_ ? RepeatBits(length) : NewOffsetMatchBits(offset, length);
    if (bits == 0) return;
    const std::int64_t saving = std::int64_t{kLiteralBits} * length - bits;
    if (saving > best.saving) best = {length, offset, saving};
}

Choice LazyParser::Evaluate(std::uint32_t pos) const {
    Choice best;
    const std::uint32_t available = size_ - pos;
    if (available < 2) return best;
    const std::uint8_t* current = data_.data() + pos;
    const std::uint32_t limit = std::min(available, matcher_.NiceLength());
    if (lastOffset_ != 0 && lastOffset_ <= pos) {
        const std::uint32_t length = MatchLength(current, current - lastOffset_, limit);
        if (length >= 2) Consider(best, length, lastOffset_);
    }
    if (const std::uint32_t offset = matcher_.NearestPair(pos); offset != 0) {
        Consider(best, MatchLength(current, current - offset, limit), offset);
    }
    // Returning true keeps the visits going: a longer candidate lies further back and may cost
    // more than it gains, so each one is priced instead of taking the longest.
    matcher_.ForEachCandidate(pos, 0, [&](std::uint32_t length, std::uint32_t offset) {
        Consider(best, length, offset);
        return true;
    });
    if (best.length >= limit && limit < available) {
        // The match finder stops at the nice length; the copy need not.
        best.length = MatchLength(current, current - best.offset, available);
    }
    return best;
}

const Choice& LazyParser::ChoiceAt(std::uint32_t pos) {
    const std::size_t slot = pos % cache_.size();
    if (cachedAt_[slot] != pos) {
        // Links the positions before pos but not pos itself, which would otherwise turn up as its
        // own candidate at offset 0.
        matcher_.InsertUpTo(pos);
        cache_[slot] = Evaluate(pos);
        cachedAt_[slot] = pos;
    }
    return cache_[slot];
}

void LazyParser::Run() {
    std::uint32_t pos = 1;
    while (pos < size_) {
        const Choice choice = ChoiceAt(pos);
        // Without look-ahead the loop below does not run and parsing is greedy. With a look-ahead
        // of one, a saving of 16 here loses to 20 at the next position, and this byte is coded
        // singly; a tie keeps the match here.
        bool later = choice.length == 0;
        for (std::uint32_t step = 1; !later && step <= lookAhead_ && pos + step < size_; ++step) {
            later = ChoiceAt(pos + step).saving > choice.saving;
        }
        if (later) {
            WriteSingleByte(data_, pos, out_);
            ++pos;
            continue;
        }
        // The same test as in Consider, so a repeat is written as the kind of token it was priced
        // as. The length checked for a short match is the one already extended past the nice
        // length.
        if (choice.offset == lastOffset_) {
            out_.Repeat(choice.length);
        } else if (choice.offset <= kMaxShortMatchOffset && choice.length <= kMaxShortMatchLength) {
            out_.ShortMatch(choice.offset, choice.length);
        } else {
            out_.CodePair(choice.offset, choice.length);
        }
        lastOffset_ = choice.offset;
        pos += choice.length;
        // The cached choices assumed the old last offset and earlier positions.
        cachedAt_.fill(0);
    }
}

}  // namespace

// The caller must have written data[0] already; a block of zero or one byte writes nothing here.
void ParseLazy(std::span<const std::uint8_t> data, HashChainMatcher& matcher, std::uint32_t lookAhead,
               TokenWriter& out) {
    LazyParser(data, matcher, lookAhead, out).Run();
}

}  // namespace sfx::encoder
