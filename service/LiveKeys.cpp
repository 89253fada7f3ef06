/*
 * Keeps keys in sharded maps for lookup and in a queue of issue order for expiry. Adding a number
 * again replaces its map entry but leaves the older queue item behind; its row id no longer
 * matches, so it is skipped by Oldest and dropped when expiry reaches it.
 */
#include "service/LiveKeys.h"

namespace service {

const LiveKey* LiveKeys::Find(std::int32_t key) const {
    const Shard& shard = ShardOf(key);
    const auto found = shard.find(key);
    return found != shard.end() ? &found->second : nullptr;
}

void LiveKeys::Add(std::int32_t key, const LiveKey& live) {
    // The flag is true only for a number not yet present, so size_ counts distinct keys, not queue
    // items.
    if (ShardOf(key).insert_or_assign(key, live).second) {
        ++size_;
    }
    order_.emplace_back(key, live.id);
}

bool LiveKeys::IsCurrent(const std::pair<std::int32_t, std::int64_t>& issued) const {
    const auto* live = Find(issued.first);
    return live != nullptr && live->id == issued.second;
}

void LiveKeys::ForgetIssuedBefore(std::int64_t cutoff) {
    while (!order_.empty()) {
        const auto oldest = order_.front();
        if (IsCurrent(oldest)) {
            if (Find(oldest.first)->issuedAt >= cutoff) {
                return;
            }
            ShardOf(oldest.first).erase(oldest.first);
            --size_;
        }
        order_.pop_front(); // forgotten now, or a number that was handed out again since
    }
}

std::optional<LiveKey> LiveKeys::Oldest() const {
    for (const auto& issued : order_) {
        if (IsCurrent(issued)) {
            return *Find(issued.first);
        }
    }
    return std::nullopt;
}

void LiveKeys::Clear() {
    for (auto& shard : shards_) {
        shard.clear();
    }
    size_ = 0;
    order_.clear();
}

} // namespace service
