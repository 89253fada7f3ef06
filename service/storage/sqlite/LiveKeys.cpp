#include "service/storage/sqlite/LiveKeys.h"

namespace service {

const LiveKey* LiveKeys::Find(std::int32_t key) const {
    const Shard& shard = ShardOf(key);
    const auto found = shard.find(key);
    return found != shard.end() ? &found->second : nullptr;
}

void LiveKeys::Add(std::int32_t key, const LiveKey& live) {
    const auto [at, added] = ShardOf(key).try_emplace(key, live);
    if (added) {
        ++size_;
    } else {
        Release(at->second.version);
        at->second = live;
    }
    ++versionUses_[live.version];
    order_.emplace_back(key, live.id);
}

void LiveKeys::Release(std::int64_t version) {
    const auto uses = versionUses_.find(version);
    if (uses != versionUses_.end() && --uses->second == 0) {
        versionUses_.erase(uses);
        released_.push_back(version);
    }
}

void LiveKeys::Erase(std::int32_t key) {
    Shard& shard = ShardOf(key);
    const auto found = shard.find(key);
    Release(found->second.version);
    shard.erase(found);
    --size_;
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
            Erase(oldest.first);
        }
        order_.pop_front(); // forgotten now, or a number that was handed out again since
    }
}

void LiveKeys::KeepNewest(std::size_t count) {
    while (size_ > count && !order_.empty()) {
        const auto oldest = order_.front();
        if (IsCurrent(oldest)) {
            Erase(oldest.first);
        }
        order_.pop_front();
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

std::vector<std::int64_t> LiveKeys::TakeReleasedVersions() {
    std::vector<std::int64_t> released;
    released.swap(released_);
    return released;
}

void LiveKeys::Clear() {
    for (auto& shard : shards_) {
        shard.clear();
    }
    size_ = 0;
    order_.clear();
    versionUses_.clear();
    released_.clear();
}

} // namespace service
