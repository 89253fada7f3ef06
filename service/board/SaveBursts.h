#pragma once

#include "service/storage/StoreRecords.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace service {

// Saves from each address (or IPv6 /64, see LimitedAs) in the current window of time, for the
// plausibility rule on bursts. Kept in memory by the service that takes the saves: with several
// services on one database each counts what it takes. Not safe for concurrent use: the board's
// changes run on one thread.
class SaveBursts {
public:
    SaveBursts(std::int64_t windowSeconds, std::size_t maxAddresses = 65536)
        : window_(windowSeconds), maxAddresses_(maxAddresses) {}

    // Counts a save from `client` at `now`; the saves from its address in its window so far.
    std::uint32_t Count(const std::string& client, UnixTime now);

private:
    struct Window {
        UnixTime start = 0;
        std::uint32_t saves = 0;
    };

    void MakeRoom(UnixTime now);

    const std::int64_t window_;
    const std::size_t maxAddresses_;
    std::unordered_map<std::string, Window> windows_;
};

} // namespace service
