// Feeds arbitrary server replies to the directory cut; the sanitizers catch any misuse.
#include "net/ServerDirectory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const net::ServerDirectory directory = net::ParseServerDirectory(reply);
    // Every value is a piece of the reply, and the cut bounds hold whatever the input.
    if (directory.host.size() > net::kMaxServerHostLength || directory.motd.size() > net::kMaxMotdLength ||
        directory.path.size() > size)
        std::abort();
    if (directory.motd.find(';') != std::string::npos)
        std::abort();
    return 0;
}
