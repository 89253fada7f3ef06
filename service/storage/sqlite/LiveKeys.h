#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace service {

// What the storage knows of one handed-out key: its row, when it was issued, which board
// version it was handed out with.
struct LiveKey {
    std::int64_t id = 0;
    std::int64_t issuedAt = 0;
    std::int64_t version = 0;
};

// The keys handed out and not yet forgotten, by key number and in the order they were issued,
// and how many of them name each board version. The storage keeps them in memory so that
// handing out a key only appends a row to the table.
class LiveKeys {
public:
    const LiveKey* Find(std::int32_t key) const;

    // `live.id` must be larger than that of every key added before.
    void Add(std::int32_t key, const LiveKey& live);

    // Forgets keys issued before `cutoff`, oldest first, stopping at the first one still live:
    // a clock that went back may delay forgetting a key, never forget a live one.
    void ForgetIssuedBefore(std::int64_t cutoff);

    // Forgets the oldest keys until at most `count` are left.
    void KeepNewest(std::size_t count);

    // The oldest key still known: its row id is the smallest of all known keys.
    std::optional<LiveKey> Oldest() const;

    // True while a known key was handed out with board version `version`.
    bool Names(std::int64_t version) const { return versionUses_.contains(version); }

    // The versions that the last key naming them took along when it was forgotten, since the
    // last call.
    std::vector<std::int64_t> TakeReleasedVersions();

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
    void Erase(std::int32_t key);
    void Release(std::int64_t version);

    std::array<Shard, kShards> shards_;
    std::size_t size_ = 0;
    std::deque<std::pair<std::int32_t, std::int64_t>> order_; // key and row id, oldest first
    std::unordered_map<std::int64_t, std::size_t> versionUses_;
    std::vector<std::int64_t> released_;
};

} // namespace service
