#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace service {

// Token bucket per client or key: holds up to `perMinute` tokens and refills at `perMinute`
// a minute, so a burst of `perMinute` passes and then one every 60/perMinute seconds.
//
// At most `maxTracked` callers are tracked. A newcomer is always tracked: when the table is
// full, the caller asked about longest ago is forgotten (its bucket has refilled the most, and
// it starts afresh if it comes back). Safe to call from several threads.
//
// A flood of addresses fills every limiter up to `maxTracked`, so a caller costs little: about
// 67 bytes at 100,000 callers, without a node or an allocation of its own. Each caller is a
// 56-byte record in blocks of 1024, addressed by a 32-bit position; the order in which they
// were asked about is a doubly-linked list of positions through the records; the index by
// name is an open-addressing table of 4-byte slots (linear probing, at most three quarters
// full, entries shifted back on removal so no search ever stops short). The name is kept whole
// in the record: every name the router limits by fits ("255.255.255.255", and the longest /64,
// "ffff:ffff:ffff:ffff::/64", since LimitedAs writes the low half as "::"); a longer one is
// kept beside, in a map of its own, never shortened. Tokens and time stay a double and the
// clock's own count, so the bucket's arithmetic is exactly what it was with a node per caller.
// When callers leave until the records in use are fewer than a quarter of those held, the
// records are moved together and the rest handed back.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    // Where a caller's search starts in the index (its top bits pick the slot); only tests put
    // another in place, to make callers collide.
    using CallerHash = std::uint32_t (*)(std::string_view who);

    explicit RateLimiter(std::uint32_t perMinute, std::size_t maxTracked = 100000);
    RateLimiter(std::uint32_t perMinute, std::size_t maxTracked, CallerHash hash);

    // Takes one token of `who` when there is one.
    bool Allow(std::string_view who, Clock::time_point now);

    // Takes `tokens` more from `who`, down to a whole bucket below empty: its next requests wait
    // for the refill. For a request found afterwards to cost more than one.
    void Charge(std::string_view who, double tokens, Clock::time_point now);

    std::size_t Tracked() const;
    // Callers forgotten to make room for a newcomer while the table was full (not those whose
    // bucket had refilled).
    std::uint64_t Evicted() const;

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF; // no record; also an empty slot
    static constexpr std::size_t kInlineName = 24;
    static constexpr std::uint8_t kLongName = 0xFF; // the name is in longNames_
    struct Record {
        Clock::time_point updated;
        double tokens;
        std::uint32_t older; // neighbours in the order asked about; free records chain by `newer`
        std::uint32_t newer;
        std::uint32_t hash;
        std::uint8_t length;
        char name[kInlineName];
    };
    static constexpr std::size_t kBlockRecords = 1024;
    using Block = std::array<Record, kBlockRecords>;

    Record& At(std::uint32_t position);
    const Record& At(std::uint32_t position) const;
    std::string_view NameAt(std::uint32_t position) const;
    double Refilled(const Record& bucket, Clock::time_point now) const;

    std::size_t HomeOf(std::uint32_t hash) const;
    // The slot holding `who`, or the empty slot where it would go.
    std::size_t SlotOf(std::string_view who, std::uint32_t hash) const;
    std::size_t SlotHolding(std::uint32_t position) const;
    std::uint32_t Find(std::string_view who, std::uint32_t hash) const; // kNone when not tracked
    void EraseSlot(std::size_t slot);
    void RebuildIndex(std::size_t slots);

    void Unlink(std::uint32_t position);
    void LinkNewest(std::uint32_t position);
    std::uint32_t Track(std::string_view who, std::uint32_t hash, Clock::time_point now);
    void ForgetOldest();
    void CompactIfSparse();

    const CallerHash hash_;
    const double capacity_;
    const std::size_t maxTracked_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Block>> blocks_;
    std::uint32_t used_ = 0;          // positions handed out; those below it are tracked or free
    std::uint32_t firstFree_ = kNone; // records freed since, for reuse
    std::uint32_t oldest_ = kNone;    // the caller asked about longest ago
    std::uint32_t newest_ = kNone;
    std::size_t tracked_ = 0;
    std::vector<std::uint32_t> slots_; // positions; a power of two of them, or none yet
    int slotBits_ = 0;
    std::unordered_map<std::uint32_t, std::string> longNames_; // by position
    std::uint64_t evicted_ = 0;
};

} // namespace service
