// Feeds arbitrary download replies to the list parse and checks what must hold for any input.
#include "net/HighscoreList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const auto list = net::ParseHighscoreList(reply);
    if (list.has_value() != (reply.find(net::kListStartMarker) != std::string_view::npos))
        std::abort();
    if (!list)
        return 0;
    // Letters come from single bytes widened with their sign.
    for (const auto& entry : list->entries)
        for (std::int32_t letter : {entry.Letter1, entry.Letter2, entry.Letter3})
            if (letter < -128 || letter > 127)
                std::abort();
    return 0;
}
