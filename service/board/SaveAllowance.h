#pragma once

#include "service/storage/StoreRecords.h"

#include <cstdint>
#include <optional>

namespace service {

// The per-key save limit as one number kept with the key, so that every service sharing the
// database counts the same saves: the time (microseconds since 1970) by which the key's
// allowance is whole again. Each save moves it one interval (a minute over the rate) later,
// from now at the earliest; a save is allowed while that stays within a minute from now. So a
// key has a burst of `perMinute` saves and then one each interval: a token bucket.
class SaveAllowance {
public:
    explicit SaveAllowance(std::uint32_t perMinute);

    // The key's new value when a save at `now` is allowed; nothing when it is not.
    std::optional<std::int64_t> Take(std::int64_t due, UnixTime now) const;

private:
    std::int64_t interval_; // microseconds
};

} // namespace service
