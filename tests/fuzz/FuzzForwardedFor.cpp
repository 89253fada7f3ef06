// Feeds arbitrary header values to the readers of the client a balancer names, and arbitrary
// text to the reader of trusted blocks; checks what must hold for any input.
#include "service/http/ForwardedFor.h"
#include "service/http/TrustedProxies.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    service::TrustedProxies trusted;
    const bool added = trusted.Add(text);
    if (added == trusted.Empty()) {
        std::abort(); // a list is kept whole or not at all
    }
    if (!added) {
        (void)trusted.Add("10.0.0.0/8,2001:db8::/32");
    }
    const auto commas = static_cast<std::size_t>(std::ranges::count(text, ','));
    for (const auto& hops : {service::XForwardedForHops(text), service::ForwardedHops(text)}) {
        if (!hops.empty() && hops.size() != commas + 1) {
            std::abort(); // one hop between commas
        }
        for (const auto& hop : hops) {
            // An address read is written back as one that reads the same.
            if (hop && service::ParseIpAddress(service::IpAddressText(*hop)) != hop) {
                std::abort();
            }
        }
        // The client is one of the hops, and not a trusted one unless all are.
        const auto client = service::ClientAmong(hops, trusted);
        if (client && std::ranges::find(hops, client) == hops.end()) {
            std::abort();
        }
        const bool allTrusted =
            std::ranges::all_of(hops, [&](const auto& hop) { return hop && trusted.Contains(*hop); });
        if (client && trusted.Contains(*client) && !allTrusted) {
            std::abort();
        }
    }
    return 0;
}
