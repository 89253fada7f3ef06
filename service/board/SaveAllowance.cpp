/*
 * Weighs a save by its rows and limits a key's saves by moving one stored time forward.
 */
#include "service/board/SaveAllowance.h"

#include <algorithm>

namespace service {
namespace {

constexpr std::int64_t kMinute = 60'000'000;
constexpr std::int64_t kSecond = 1'000'000;

} // namespace

std::uint32_t SaveCharge(std::size_t added) {
    return static_cast<std::uint32_t>(1 + added / kRowsPerCharge);
}

SaveAllowance::SaveAllowance(std::uint32_t perMinute) : interval_(perMinute == 0 ? kMinute : kMinute / perMinute) {}

std::optional<std::int64_t> SaveAllowance::Take(std::int64_t due, UnixTime now) const {
    const std::int64_t at = now * kSecond;
    const std::int64_t next = std::max(due, at) + interval_;
    // At 6 a minute, six saves at one instant reach 60 seconds and pass; a seventh would reach 70.
    if (next - at > kMinute) {
        return std::nullopt;
    }
    return next;
}

} // namespace service
