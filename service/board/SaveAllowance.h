#pragma once

#include "service/storage/StoreRecords.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace service {

// Saves one save counts as against its client's allowance: one, and one more for each
// kRowsPerCharge rows it added. A game adds a row or two between uploads; a save adding a whole
// list (a first upload on a young board, or a made-up one) is stored at once and takes the
// disk of several, so one address at its save limit stays within what the disk was sized for.
inline constexpr std::size_t kRowsPerCharge = 12;
std::uint32_t SaveCharge(std::size_t added);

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
