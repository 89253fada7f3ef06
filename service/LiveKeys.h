#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>

namespace service {

// What the storage knows of one handed-out key: its row, when it was issued, which board
// version it was handed out with.
struct LiveKey {
    std::int64_t id = 0;
    std::int64_t issuedAt = 0;
    std::int64_t version = 0;
};

// The keys handed out and not yet forgotten, by key number and in the order they were issued.
// The storage keeps them in memory so that handing out a key only appends a row to the table.
class LiveKeys {
public:
    const LiveKey* Find(std::int32_t key) const;

    // `live.id` must be larger than that of every key added before.
    void Add(std::int32_t key, const LiveKey& live);

    // Forgets keys issued before `cutoff`, oldest first, stopping at the first one still live:
    // a clock that went back may delay forgetting a key, never forget a live one.
    void ForgetIssuedBefore(std::int64_t cutoff);

    // The oldest key still known: its row id and version are the smallest of all known keys.
    std::optional<LiveKey> Oldest() const;

    std::size_t Size() const { return size_; }
    void Clear();

private:
    using Shard = std::unordered_map<std::int32_t, LiveKey>;

    // Keys are random, so their low bits spread them evenly. Many small maps instead of one:
    // growing one rehashes only its share, a short pause for the writer rather than a long one.
    static constexpr std::size_t kShards = 64;
    Shard& ShardOf(std::int32_t key) { return shards_[static_cast<std::uint32_t>(key) % kShards]; }
    const Shard& ShardOf(std::int32_t key) const { return shards_[static_cast<std::uint32_t>(key) % kShards]; }
    bool IsCurrent(const std::pair<std::int32_t, std::int64_t>& issued) const;

    std::array<Shard, kShards> shards_;
    std::size_t size_ = 0;
    std::deque<std::pair<std::int32_t, std::int64_t>> order_; // key and row id, oldest first
};

} // namespace service
