/*
 * Ends a run either by count, where an atomic counter gives each call its own ticket, or, when the
 * count is zero, by a deadline.
 */
#include "bench/service/CycleBudget.h"

namespace bench {

CycleBudget::CycleBudget(std::uint64_t cycles, LoadClock::time_point start, LoadClock::duration duration)
    : limit_(cycles), start_(start), stopStarting_(start + duration) {}

bool CycleBudget::Take(LoadClock::time_point now) {
    if (limit_ == 0) {
        return now < stopStarting_;
    }
    return taken_.fetch_add(1, std::memory_order_relaxed) < limit_;
}

bool CycleBudget::OpenAt(LoadClock::time_point when) const {
    return limit_ != 0 || when < stopStarting_;
}

} // namespace bench
