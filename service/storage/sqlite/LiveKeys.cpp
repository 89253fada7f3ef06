/*
 * Keeps keys in the order they were added and finds them by number. Records sit in blocks at
 * positions running from front_ up to back_, and an open-addressing table, slots_, maps a key
 * number to its position. Adding a number again appends a new record and marks the old one kGone,
 * so forgetting can work from the front alone. Each record also counts towards its version in
 * versions_; when a version loses its last key, it is listed for TakeReleasedVersions(). Slots
 * hold shortened positions that are read relative to front_, so front_, positionBits_ and the
 * table must change in step.
 */
#include "service/storage/sqlite/LiveKeys.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace service {
namespace {

constexpr std::size_t kMinSlots = 16;

// Fibonacci hashing: the index takes the top bits, which every bit of the number moves.
std::uint64_t SpreadKey(std::int32_t key) {
    // Going through the unsigned 32-bit type keeps a negative key from filling the upper half with
    // ones: -1 is multiplied as 4294967295.
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(key)) * 0x9E3779B97F4A7C15ull;
}

// At most three quarters full: a search meets an empty slot soon.
bool TooFull(std::size_t keys, std::size_t slots) {
    // With 16 slots, 12 keys still fit (48 against 48) and the 13th makes the table too full.
    return keys * 4 > slots * 3;
}

// Slots for `keys` with room to grow before the next rehash (three eighths full).
std::size_t SlotsFor(std::size_t keys) {
    // Doubling from 16 keeps the count a power of two, which the masks and the shift in HomeOf()
    // need. For 100 keys, 256 slots fall short (768 against 800), so the result is 512.
    std::size_t slots = kMinSlots;
    while (slots * 3 < keys * 8) {
        slots *= 2;
    }
    return slots;
}

} // namespace

LiveKeys::LiveKeys() : LiveKeys(&SpreadKey) {}

LiveKeys::LiveKeys(KeyHash hash) : hash_(hash) {}

LiveKeys::~LiveKeys() = default;
LiveKeys::LiveKeys(LiveKeys&&) noexcept = default;
LiveKeys& LiveKeys::operator=(LiveKeys&&) noexcept = default;

// --- records in issue order ----------------------------------------------------------------

const LiveKeys::Block& LiveKeys::BlockOf(std::uint64_t position) const {
    // Block numbers keep counting when old blocks are dropped: with firstBlock_ 3, a position in
    // block 5 is found in blocks_[2].
    return *blocks_[position / kBlockRecords - firstBlock_];
}

const LiveKeys::Record& LiveKeys::RecordAt(std::uint64_t position) const {
    return BlockOf(position).records[position % kBlockRecords];
}

LiveKeys::Record& LiveKeys::RecordAt(std::uint64_t position) {
    return blocks_[position / kBlockRecords - firstBlock_]->records[position % kBlockRecords];
}

LiveKey LiveKeys::KeyAt(std::uint64_t position) const {
    const Block& block = BlockOf(position);
    const Record& record = block.records[position % kBlockRecords];
    return LiveKey{block.firstId + record.idOffset, block.firstTime + record.timeOffset, versions_[record.use].version};
}

void LiveKeys::Append(std::int32_t key, const LiveKey& live, std::uint32_t use) {
    std::int64_t idOffset = 0;
    std::int64_t timeOffset = 0;
    // A block already begun fixes the base id and time, and the new record must fit as offsets
    // from them: 32 bits unsigned for the id, signed for the time, which may run backwards.
    if (back_ % kBlockRecords != 0) {
        const Block& block = *blocks_.back();
        const bool fits = !__builtin_sub_overflow(live.id, block.firstId, &idOffset) && idOffset >= 0 &&
                          idOffset <= std::numeric_limits<std::uint32_t>::max() &&
                          !__builtin_sub_overflow(live.issuedAt, block.firstTime, &timeOffset) &&
                          timeOffset >= std::numeric_limits<std::int32_t>::min() &&
                          timeOffset <= std::numeric_limits<std::int32_t>::max();
        if (!fits) {
            // Ids far apart, or a clock that jumped: the key starts a block of its own; the
            // rest of this one stays unused.
            for (; back_ % kBlockRecords != 0; ++back_) {
                // Only the use is set in these fillers, so a record's key may be read only after
                // ruling out kGone.
                RecordAt(back_).use = kGone;
            }
        }
    }
    if (back_ % kBlockRecords == 0) {
        if (blocks_.empty()) {
            firstBlock_ = back_ / kBlockRecords;
        }
        auto block = std::unique_ptr<Block>(new Block); // records left uninitialised until used
        block->firstId = live.id;
        block->firstTime = live.issuedAt;
        blocks_.push_back(std::move(block));
        idOffset = 0;
        timeOffset = 0;
    }
    RecordAt(back_) = Record{key, static_cast<std::uint32_t>(idOffset), static_cast<std::int32_t>(timeOffset), use};
    ++back_;
}

void LiveKeys::DropOldest() {
    // Needs front_ < back_. The slot is erased before front_ moves, because PositionOf() decodes
    // slots relative to front_. A record marked kGone has no slot left to erase: its number now
    // leads to a newer record or has been forgotten.
    const Record& oldest = RecordAt(front_);
    if (oldest.use != kGone) {
        EraseSlot(SlotOf(oldest.key));
        Release(oldest.use);
        --size_;
    }
    ++front_;
    if (front_ % kBlockRecords == 0) {
        blocks_.pop_front();
        ++firstBlock_;
    }
}

// --- the index by key number ---------------------------------------------------------------

std::uint64_t LiveKeys::PositionOf(std::uint32_t slotValue) const {
    // The low bits alone are ambiguous, but one position from front_ onwards matches them while
    // the span is at most 2^positionBits_. With 16 bits, front_ at 65530 and low bits 4, the
    // distance is 10 and the position 65540.
    const std::uint64_t mask = (std::uint64_t{1} << positionBits_) - 1;
    return front_ + ((slotValue - front_) & mask);
}

std::uint32_t LiveKeys::TagOf(std::int32_t key) const {
    // Below 2^tagBits - 1, so a slot in use is never all ones.
    const std::uint32_t tags = (std::uint32_t{1} << (32 - positionBits_)) - 1;
    // The tag comes from the low half of the hash, while HomeOf() uses the top bits, so neighbours
    // in the table usually differ in it. At 31 position bits every tag is 0 and the key comparison
    // alone decides.
    return static_cast<std::uint32_t>(hash_(key)) % tags;
}

std::uint32_t LiveKeys::SlotValue(std::uint64_t position, std::int32_t key) const {
    const std::uint64_t mask = (std::uint64_t{1} << positionBits_) - 1;
    return (TagOf(key) << positionBits_) | static_cast<std::uint32_t>(position & mask);
}

int LiveKeys::PositionBitsFor(std::uint64_t span) const {
    // Room to double before the index must be built again for more bits.
    const std::uint64_t room = 2 * (std::max<std::uint64_t>(span, reservedSpan_) + kBlockRecords);
    int bits = 16;
    // Stopping at 31 leaves at least one bit of the 32-bit slot for the tag.
    while (bits < 31 && (std::uint64_t{1} << bits) < room) {
        ++bits;
    }
    return bits;
}

std::size_t LiveKeys::HomeOf(std::int32_t key) const {
    // With 16 slots the shift is 60, which leaves the top four bits, 0 to 15. The table must not
    // be empty here.
    return static_cast<std::size_t>(hash_(key) >> (64 - std::countr_zero(slots_.size())));
}

// Returns the slot holding the key, or the empty slot where it would go. The loop has no other
// end, so it relies on the free slots that TooFull() preserves. The tag spares most reads of
// records belonging to other keys.
std::size_t LiveKeys::SlotOf(std::int32_t key) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = TagOf(key);
    for (std::size_t slot = HomeOf(key);; slot = (slot + 1) & mask) {
        const std::uint32_t value = slots_[slot];
        if (value == kEmptySlot || ((value >> positionBits_) == tag && RecordAt(PositionOf(value)).key == key)) {
            return slot;
        }
    }
}

// Backward shift: the keys after the emptied slot that could sit nearer their home move up,
// so no search ever stops early at a hole and no tombstones pile up.
void LiveKeys::EraseSlot(std::size_t slot) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t next = (slot + 1) & mask; slots_[next] != kEmptySlot; next = (next + 1) & mask) {
        const std::size_t home = HomeOf(RecordAt(PositionOf(slots_[next])).key);
        // A key moves only if the hole lies between its home and its present slot, wrapping
        // included. With the hole at 3, a key at 4 with home 4 stays, while one at 5 with home 3
        // moves and leaves the hole at 5.
        if (((next - home) & mask) >= ((next - slot) & mask)) {
            slots_[slot] = slots_[next];
            slot = next;
        }
    }
    slots_[slot] = kEmptySlot;
}

void LiveKeys::Rehash(std::size_t slots) {
    // Set before any slot is filled, as SlotValue() packs with it; changing it makes all earlier
    // slot values unreadable.
    positionBits_ = PositionBitsFor(back_ - front_);
    slots_.assign(slots, kEmptySlot);
    const std::size_t mask = slots - 1;
    for (std::uint64_t position = front_; position < back_; ++position) {
        const Record& record = RecordAt(position);
        if (record.use == kGone) {
            continue;
        }
        std::size_t slot = HomeOf(record.key);
        // No key comparison is needed: each number has at most one record that is not kGone.
        while (slots_[slot] != kEmptySlot) {
            slot = (slot + 1) & mask;
        }
        slots_[slot] = SlotValue(position, record.key);
    }
}

void LiveKeys::ShrinkIfSparse() {
    // Shrinking waits until under an eighth is used, far below the point of growth, so the size
    // does not swing back and forth. At 1024 slots, 127 keys bring it to 512.
    if (slots_.size() > kMinSlots && size_ * 8 < slots_.size()) {
        Rehash(SlotsFor(size_));
        slots_.shrink_to_fit();
    }
}

void LiveKeys::Reserve(std::size_t count) {
    // Stored first because PositionBitsFor() reads it.
    reservedSpan_ = count;
    const std::size_t slots = SlotsFor(count);
    if (slots > slots_.size() || PositionBitsFor(back_ - front_) > positionBits_) {
        Rehash(std::max(slots, slots_.size()));
    }
}

// --- versions ------------------------------------------------------------------------------

std::uint32_t LiveKeys::Use(std::int64_t version) {
    // Keys come in runs naming the same board: most need no look-up.
    if (lastUse_ < versions_.size() && versions_[lastUse_].keys > 0 && versions_[lastUse_].version == version) {
        // An entry with no keys keeps its old version number while it waits in freeUses_, hence
        // the test for keys above zero: reviving it here would leave it free and in use at once.
        ++versions_[lastUse_].keys;
        return lastUse_;
    }
    const auto [at, added] = versionSlots_.try_emplace(version, 0);
    if (added) {
        if (freeUses_.empty()) {
            at->second = static_cast<std::uint32_t>(versions_.size());
            versions_.emplace_back();
        } else {
            at->second = freeUses_.back();
            freeUses_.pop_back();
        }
        versions_[at->second] = VersionUses{version, 0};
    }
    ++versions_[at->second].keys;
    lastUse_ = at->second;
    return at->second;
}

void LiveKeys::Release(std::uint32_t use) {
    VersionUses& uses = versions_[use];
    if (--uses.keys == 0) {
        versionSlots_.erase(uses.version);
        freeUses_.push_back(use);
        // A later Use() of the same version does not take it off this list.
        released_.push_back(uses.version);
    }
}

// --- what the storage asks -----------------------------------------------------------------

std::optional<LiveKey> LiveKeys::Find(std::int32_t key) const {
    // Also covers the table that has not been built yet, which SlotOf() could not search.
    if (size_ == 0) {
        return std::nullopt;
    }
    const std::uint32_t found = slots_[SlotOf(key)];
    if (found == kEmptySlot) {
        return std::nullopt;
    }
    return KeyAt(PositionOf(found));
}

void LiveKeys::Add(std::int32_t key, const LiveKey& live) {
    // If the sole key of version 7 is issued again for 7, the count goes 1, 2, 1 and the version
    // is not reported as released.
    const std::uint32_t use = Use(live.version); // before the old key lets go of the same version
    if (slots_.empty()) {
        Rehash(kMinSlots);
    }
    const std::size_t slot = SlotOf(key);
    const bool known = slots_[slot] != kEmptySlot;
    if (known) {
        Record& old = RecordAt(PositionOf(slots_[slot]));
        Release(old.use);
        old.use = kGone; // skipped when the order reaches it
    } else {
        ++size_;
    }
    Append(key, live, use);
    const bool full = !known && TooFull(size_, slots_.size());
    // Reissued numbers use up positions without raising size_, so the span can outgrow the
    // position bits in a table that is not full; it is then rebuilt at the same size with more
    // bits.
    if (full || back_ - front_ > (std::uint64_t{1} << positionBits_)) {
        Rehash(full ? slots_.size() * 2 : slots_.size()); // takes the new key in with the others
    } else {
        slots_[slot] = SlotValue(back_ - 1, key);
    }
}

void LiveKeys::ForgetIssuedBefore(std::int64_t cutoff) {
    while (front_ < back_) {
        const Record& oldest = RecordAt(front_);
        // The first live key young enough ends the pass, even with older ones behind it: with
        // cutoff 100 and times 90, 120, 95, just the 90 goes.
        if (oldest.use != kGone && KeyAt(front_).issuedAt >= cutoff) {
            break;
        }
        DropOldest(); // forgotten now, or a number that was handed out again since
    }
    ShrinkIfSparse();
}

void LiveKeys::KeepNewest(std::size_t count) {
    // Gone records at the front are dropped even when the count is already met, so Oldest() then
    // finds its key at once.
    while (front_ < back_ && (size_ > count || RecordAt(front_).use == kGone)) {
        DropOldest();
    }
    ShrinkIfSparse();
}

std::optional<LiveKey> LiveKeys::Oldest() const {
    for (std::uint64_t position = front_; position < back_; ++position) {
        if (RecordAt(position).use != kGone) {
            return KeyAt(position);
        }
    }
    return std::nullopt;
}

std::vector<std::int64_t> LiveKeys::TakeReleasedVersions() {
    std::vector<std::int64_t> released;
    released.swap(released_);
    return released;
}

void LiveKeys::Clear() {
    blocks_.clear();
    firstBlock_ = 0;
    front_ = 0;
    back_ = 0;
    // Swapping with an empty vector gives the memory back, which clear() would not. Add() and
    // Reserve() build the table again, and Rehash() then replaces the 31 bits set below.
    std::vector<std::uint32_t>().swap(slots_);
    positionBits_ = 31;
    reservedSpan_ = 0;
    size_ = 0;
    versions_.clear();
    freeUses_.clear();
    versionSlots_.clear();
    released_.clear();
}

} // namespace service
