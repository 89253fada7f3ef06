/*
 * Counts saves per address in fixed windows that open with an address's first save and start over
 * once they have run out.
 */
#include "service/board/SaveBursts.h"

#include "service/board/AddressGroup.h"

#include <limits>

namespace service {

std::uint32_t SaveBursts::Count(const std::string& client, UnixTime now) {
    if (window_ <= 0) {
        return 0;
    }
    const std::string address = LimitedAs(client);
    auto found = windows_.find(address);
    if (found == windows_.end()) {
        // Room is made before the emplace: clearing the map afterwards would drop the new window
        // and leave `found` dangling.
        MakeRoom(now);
        found = windows_.emplace(address, Window{now, 0}).first;
    }
    Window& window = found->second;
    // A clock set back also opens a new window, or the old one would last until time caught up.
    if (now - window.start >= window_ || now < window.start) {
        window = Window{now, 0};
    }
    if (window.saves < std::numeric_limits<std::uint32_t>::max()) {
        ++window.saves;
    }
    return window.saves;
}

void SaveBursts::MakeRoom(UnixTime now) {
    if (windows_.size() < maxAddresses_) {
        return;
    }
    std::erase_if(windows_, [&](const auto& entry) { return now - entry.second.start >= window_; });
    // Still full of live windows: so many addresses each saving is no burst from one of them.
    if (windows_.size() >= maxAddresses_) {
        windows_.clear();
    }
}

} // namespace service
