/*
 * Keeps board versions ordered by id, so the first is the one evicted; shared pointers outlive
 * eviction for whoever holds one.
 */
#include "service/board/VersionCache.h"

namespace service {

VersionCache::VersionCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

std::shared_ptr<const BoardVersion> VersionCache::Find(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    const auto found = versions_.find(id);
    return found != versions_.end() ? found->second : nullptr;
}

std::shared_ptr<const BoardVersion> VersionCache::Keep(std::shared_ptr<const BoardVersion> version) {
    std::lock_guard lock(mutex_);
    const auto [at, added] = versions_.try_emplace(version->id, std::move(version));
    if (added && versions_.size() > capacity_) {
        // With 5 and 6 kept at capacity 2, keeping 4 evicts 4 itself: its pointer is copied before
        // the erase makes `at` invalid.
        const bool oldestIsNew = versions_.begin() == at;
        auto kept = at->second;
        versions_.erase(versions_.begin());
        return oldestIsNew ? kept : at->second;
    }
    return at->second;
}

} // namespace service
