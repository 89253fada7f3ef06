/*
 * Hands out keys under one mutex and tracks which of them still have to reach the file. A claim
 * gets its id in Add(), enters keys_ and queues in unwritten_; TakeUnwritten() copies the queue to
 * writing_, and then Committed() drops that copy or Unload() queues it again. TrustedVersion() and
 * Add() take no lock themselves: their callers hold mutex_, which must not be locked twice.
 */
#include "service/storage/sqlite/KeyBook.h"

#include <limits>

namespace service {

KeyBook::KeyBook(std::chrono::steady_clock::duration trustedFor, Clock clock)
    : trustedFor_(trustedFor), clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)) {}

std::chrono::steady_clock::time_point KeyBook::Now() const {
    return clock_();
}

std::optional<std::int64_t> KeyBook::TrustedVersion() const {
    // The limit itself still counts: with 100 ms, a check at 0 serves a claim at 100 ms but not
    // one at 101 ms.
    if (closed_ || !loaded_ || version_ == 0 || Now() - checkedAt_ > trustedFor_) {
        return std::nullopt;
    }
    return version_;
}

std::optional<std::int64_t> KeyBook::Version() const {
    std::lock_guard lock(mutex_);
    return TrustedVersion();
}

InstantClaim KeyBook::Claim(const KeyClaim& claim, std::int64_t version, bool& recordDue) {
    std::lock_guard lock(mutex_);
    // An empty optional differs from every number, so this test refuses an untrusted book as well
    // as another version.
    if (TrustedVersion() != version) {
        return InstantClaim::Unavailable;
    }
    // Read before Add() grows the queue: of three claims between two takes, just the first reports
    // a record due.
    const bool firstUnwritten = unwritten_.empty();
    if (!Add(claim, version)) {
        return InstantClaim::Taken;
    }
    recordDue = firstUnwritten;
    return InstantClaim::Issued;
}

std::optional<std::int64_t> KeyBook::ClaimWithin(const KeyClaim& claim, std::int64_t version) {
    std::lock_guard lock(mutex_);
    if (!loaded_) {
        return std::nullopt;
    }
    return Add(claim, version);
}

std::optional<std::int64_t> KeyBook::Add(const KeyClaim& claim, std::int64_t version) {
    const auto holder = keys_.Find(claim.key);
    // With liveSince 1000, a holder issued at 1000 refuses the claim and one issued at 999 is
    // replaced.
    if (holder && holder->issuedAt >= claim.liveSince) {
        return std::nullopt;
    }
    const std::int64_t id = nextId_++;
    keys_.Add(claim.key, LiveKey{id, claim.issuedAt, version}); // an expired holder is forgotten
    unwritten_.push_back(UnwrittenKey{id, claim.key, claim.issuedAt, version, claim.client});
    return id;
}

void KeyBook::Load(LiveKeys fileKeys, std::int64_t nextId) {
    std::lock_guard lock(mutex_);
    keys_ = std::move(fileKeys);
    // The unwritten keys were handed out after every key the file holds: their ids are larger.
    for (const auto& key : unwritten_) {
        keys_.Add(key.key, LiveKey{key.id, key.issuedAt, key.version});
    }
    // Raised but not lowered: ids already given to unwritten keys must not be handed out again.
    if (nextId > nextId_) {
        nextId_ = nextId;
    }
    loaded_ = true;
}

bool KeyBook::Loaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

void KeyBook::Unload() {
    std::lock_guard lock(mutex_);
    loaded_ = false;
    keys_.Clear();
    // Keys in writing_ were taken earlier and have the smaller ids: 5 and 6 there and 7 waiting
    // become 5, 6, 7.
    writing_.insert(writing_.end(), std::make_move_iterator(unwritten_.begin()),
                    std::make_move_iterator(unwritten_.end()));
    unwritten_ = std::move(writing_);
    writing_.clear();
}

std::vector<UnwrittenKey> KeyBook::TakeUnwritten() {
    std::lock_guard lock(mutex_);
    std::vector<UnwrittenKey> taken = std::move(unwritten_);
    unwritten_.clear();
    writing_.insert(writing_.end(), taken.begin(), taken.end());
    return taken;
}

void KeyBook::Committed(std::int64_t version, std::chrono::steady_clock::time_point checkedAt) {
    std::lock_guard lock(mutex_);
    // Keys claimed since the take are in unwritten_ and stay queued.
    writing_.clear();
    version_ = version;
    checkedAt_ = checkedAt;
}

std::vector<UnwrittenKey> KeyBook::Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    std::vector<UnwrittenKey> left = std::move(writing_);
    writing_.clear();
    left.insert(left.end(), std::make_move_iterator(unwritten_.begin()), std::make_move_iterator(unwritten_.end()));
    unwritten_.clear();
    return left;
}

std::optional<LiveKey> KeyBook::Find(std::int32_t key) const {
    std::lock_guard lock(mutex_);
    return keys_.Find(key);
}

bool KeyBook::Names(std::int64_t version) const {
    std::lock_guard lock(mutex_);
    return keys_.Names(version);
}

std::pair<std::int64_t, std::size_t> KeyBook::Forget(UnixTime cutoff, std::size_t count) {
    std::lock_guard lock(mutex_);
    keys_.ForgetIssuedBefore(cutoff);
    keys_.KeepNewest(count);
    const auto oldest = keys_.Oldest();
    return {oldest ? oldest->id : std::numeric_limits<std::int64_t>::max(), keys_.Size()};
}

std::vector<std::int64_t> KeyBook::TakeReleasedVersions() {
    std::lock_guard lock(mutex_);
    return keys_.TakeReleasedVersions();
}

} // namespace service
