/*
 * Limits callers with token buckets that hold one minute's allowance and refill evenly: Allow
 * takes a token, and Charge takes further ones afterwards, even into debt. Records lie in blocks,
 * addressed by position; an open-addressing index finds them by name, and links order them from
 * the longest ago to the latest asked about. Allow drops refilled buckets from the old end, then
 * finds or creates the caller's record and moves it to the new end. The public calls hold the
 * mutex throughout, and the helpers rely on that.
 */
#include "service/http/RateLimiter.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace service {
namespace {

// Positions and slot numbers stay within 32 bits; a billion callers would take 60 GB anyway.
constexpr std::size_t kMostTracked = std::size_t{1} << 30;

std::uint32_t StandardHash(std::string_view who) {
    const std::uint64_t hash = std::hash<std::string_view>{}(who);
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// Index slots for `callers`: a power of two, at most three quarters of them in use, so that
// linear probing stays short.
std::size_t SlotsFor(std::size_t callers) {
    std::size_t slots = 16;
    // 16 slots serve 12 callers; with 13, 52 exceeds 48 and the slots double.
    while (callers * 4 > slots * 3) {
        slots *= 2;
    }
    return slots;
}

} // namespace

RateLimiter::RateLimiter(std::uint32_t perMinute, std::size_t maxTracked)
    : RateLimiter(perMinute, maxTracked, &StandardHash) {}

// At least one caller must fit: at 0, Allow would ask an empty table to forget its oldest.
RateLimiter::RateLimiter(std::uint32_t perMinute, std::size_t maxTracked, CallerHash hash)
    : hash_(hash), capacity_(static_cast<double>(perMinute)),
      maxTracked_(std::clamp<std::size_t>(maxTracked, 1, kMostTracked)) {}

// Blocks are held by pointer, so a reference to a record outlives a new block, but not
// CompactIfSparse.
RateLimiter::Record& RateLimiter::At(std::uint32_t position) {
    return (*blocks_[position / kBlockRecords])[position % kBlockRecords];
}

const RateLimiter::Record& RateLimiter::At(std::uint32_t position) const {
    return (*blocks_[position / kBlockRecords])[position % kBlockRecords];
}

std::string_view RateLimiter::NameAt(std::uint32_t position) const {
    const Record& record = At(position);
    return record.length == kLongName ? std::string_view(longNames_.at(position))
                                      : std::string_view(record.name, record.length);
}

// Computes without storing. At 60 a minute, 10 tokens become 15 after 5 seconds; a `now` before
// the last update adds none.
double RateLimiter::Refilled(const Record& bucket, Clock::time_point now) const {
    const auto elapsed = std::chrono::duration<double>(now - bucket.updated).count();
    return std::min(capacity_, bucket.tokens + std::max(0.0, elapsed) * capacity_ / 60.0);
}

// The top bits choose the slot: with 16 slots the shift is 28 and 0xA0000001 starts at slot 10.
// The index must not be empty, as a shift by 32 is undefined.
std::size_t RateLimiter::HomeOf(std::uint32_t hash) const {
    return hash >> (32 - slotBits_);
}

// Gives the caller's slot or the empty one where it belongs, which serves Find and Track alike.
// The search ends because a quarter of the slots or more stay empty.
std::size_t RateLimiter::SlotOf(std::string_view who, std::uint32_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = HomeOf(hash);; slot = (slot + 1) & mask) {
        const std::uint32_t position = slots_[slot];
        if (position == kNone || (At(position).hash == hash && NameAt(position) == who)) {
            return slot;
        }
    }
}

std::size_t RateLimiter::SlotHolding(std::uint32_t position) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = HomeOf(At(position).hash);
    while (slots_[slot] != position) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

std::uint32_t RateLimiter::Find(std::string_view who, std::uint32_t hash) const {
    return slots_.empty() ? kNone : slots_[SlotOf(who, hash)];
}

void RateLimiter::EraseSlot(std::size_t hole) {
    // Later entries of the run move back into the hole, so that a search never meets an empty
    // slot before the entry it looks for. One may move unless its home lies between the hole
    // and where it is: it would then be searched for from beyond the hole.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t next = (hole + 1) & mask; slots_[next] != kNone; next = (next + 1) & mask) {
        const std::size_t home = HomeOf(At(slots_[next]).hash);
        // Both distances are masked to survive the wrap. With 16 slots, a hole at 14 and an entry
        // at 0: home 14 gives 2 >= 2 and it moves, home 15 gives 1 and it stays.
        if (((next - home) & mask) >= ((next - hole) & mask)) {
            slots_[hole] = slots_[next];
            hole = next;
        }
    }
    slots_[hole] = kNone;
}

// Fills the index from the linked list, not from the old slots. `slots` must be a power of two for
// the mask and the shift.
void RateLimiter::RebuildIndex(std::size_t slots) {
    slots_ = std::vector<std::uint32_t>(slots, kNone); // a fresh vector: the old one's memory goes
    slotBits_ = std::countr_zero(slots);
    const std::size_t mask = slots - 1;
    for (std::uint32_t position = oldest_; position != kNone; position = At(position).newer) {
        std::size_t slot = HomeOf(At(position).hash);
        while (slots_[slot] != kNone) {
            slot = (slot + 1) & mask;
        }
        slots_[slot] = position;
    }
}

void RateLimiter::Unlink(std::uint32_t position) {
    const Record& record = At(position);
    (record.older != kNone ? At(record.older).newer : oldest_) = record.newer;
    (record.newer != kNone ? At(record.newer).older : newest_) = record.older;
}

void RateLimiter::LinkNewest(std::uint32_t position) {
    Record& record = At(position);
    record.older = newest_;
    record.newer = kNone;
    (newest_ != kNone ? At(newest_).newer : oldest_) = position;
    newest_ = position;
}

std::uint32_t RateLimiter::Track(std::string_view who, std::uint32_t hash, Clock::time_point now) {
    // Grown before the new record is linked, since RebuildIndex enters all that is in the list.
    if ((tracked_ + 1) * 4 > slots_.size() * 3) {
        RebuildIndex(std::max<std::size_t>(16, slots_.size() * 2));
    }
    std::uint32_t position = firstFree_;
    if (position != kNone) {
        firstFree_ = At(position).newer;
    } else {
        if (used_ == blocks_.size() * kBlockRecords) {
            blocks_.push_back(std::make_unique<Block>());
        }
        position = used_++;
    }
    Record& record = At(position);
    record.updated = now;
    record.tokens = capacity_;
    record.hash = hash;
    if (who.size() <= kInlineName) {
        record.length = static_cast<std::uint8_t>(who.copy(record.name, who.size()));
    } else {
        record.length = kLongName;
        longNames_.emplace(position, who);
    }
    slots_[SlotOf(who, hash)] = position;
    LinkNewest(position);
    ++tracked_;
    return position;
}

// The index entry goes first, as finding it needs the record's hash and position; `newer` turns
// into the free chain's link once Unlink has used it. The list must not be empty.
void RateLimiter::ForgetOldest() {
    const std::uint32_t position = oldest_;
    EraseSlot(SlotHolding(position));
    Unlink(position);
    if (At(position).length == kLongName) {
        longNames_.erase(position);
    }
    At(position).newer = firstFree_;
    firstFree_ = position;
    --tracked_;
}

void RateLimiter::CompactIfSparse() {
    if (blocks_.size() <= 1 || tracked_ * 4 >= blocks_.size() * kBlockRecords) {
        return;
    }
    // The records in the order asked about, from position 0 on, in as few blocks as they need.
    std::vector<std::unique_ptr<Block>> blocks((tracked_ + kBlockRecords - 1) / kBlockRecords);
    for (auto& block : blocks) {
        block = std::make_unique<Block>();
    }
    std::unordered_map<std::uint32_t, std::string> longNames;
    std::uint32_t to = 0;
    for (std::uint32_t from = oldest_; from != kNone; from = At(from).newer, ++to) {
        Record& moved = (*blocks[to / kBlockRecords])[to % kBlockRecords];
        moved = At(from);
        moved.older = to == 0 ? kNone : to - 1;
        moved.newer = to + 1 == tracked_ ? kNone : to + 1;
        if (moved.length == kLongName) {
            longNames.emplace(to, std::move(longNames_.at(from)));
        }
    }
    // Replaced after the walk, which reads the old blocks through At.
    blocks_ = std::move(blocks);
    longNames_ = std::move(longNames);
    used_ = to;
    firstFree_ = kNone;
    oldest_ = to == 0 ? kNone : 0;
    newest_ = to == 0 ? kNone : to - 1;
    if (to == 0) {
        slots_ = {};
        slotBits_ = 0;
    } else {
        RebuildIndex(SlotsFor(2 * tracked_));
    }
}

bool RateLimiter::Allow(std::string_view who, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // A full bucket holds nothing a fresh one would not: a few go at each call, so the table
    // shrinks back to the callers of the last minute.
    int forgotten = 0;
    // Two at most against one new caller a call, which lets the table shrink. The caller itself
    // may be among them and starts with a full bucket again.
    for (; forgotten < 2 && oldest_ != kNone && Refilled(At(oldest_), now) >= capacity_; ++forgotten) {
        ForgetOldest();
    }
    if (forgotten > 0) {
        // Renumbers the records, so it has to come before Find.
        CompactIfSparse();
    }
    const std::uint32_t hash = hash_(who);
    std::uint32_t position = Find(who, hash);
    if (position == kNone) {
        if (tracked_ >= maxTracked_) {
            ForgetOldest();
            ++evicted_;
        }
        position = Track(who, hash, now);
    } else if (position != newest_) {
        Unlink(position);
        LinkNewest(position);
    }
    Record& bucket = At(position);
    bucket.tokens = Refilled(bucket, now);
    // Never moves back, or a late `now` would let the same time be credited twice.
    bucket.updated = std::max(bucket.updated, now);
    if (bucket.tokens < 1.0) {
        return false;
    }
    bucket.tokens -= 1.0;
    return true;
}

void RateLimiter::Charge(std::string_view who, double tokens, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const std::uint32_t position = Find(who, hash_(who));
    if (position == kNone) {
        return; // forgotten since it was allowed: it starts afresh, as it would have anyway
    }
    Record& bucket = At(position);
    // Debt stops at a minute's worth: at 60 a minute, charging 500 leaves -60, and the next token
    // is there after 61 seconds.
    bucket.tokens = std::max(-capacity_, Refilled(bucket, now) - tokens);
    bucket.updated = std::max(bucket.updated, now);
}

std::size_t RateLimiter::Tracked() const {
    std::lock_guard lock(mutex_);
    return tracked_;
}

std::uint64_t RateLimiter::Evicted() const {
    std::lock_guard lock(mutex_);
    return evicted_;
}

} // namespace service
