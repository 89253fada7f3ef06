#pragma once

#include "platform/SocketExchange.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace client {

// What the highscore client needs of the system, handed in so that its flow can be tested with
// any part replaced: SystemServices() gives the real ones.
struct ClientServices {
    // One TCP exchange of a padded request block, as platform::ExchangeOverTcp does it.
    std::function<platform::ExchangeResult(const std::string& host, std::uint16_t port,
                                           std::span<const std::uint8_t> block,
                                           const std::function<void(platform::ExchangeStep)>& onStep)>
        exchange;
    // At most `limit` bytes of a file of the game folder; nothing when it cannot be read.
    std::function<std::optional<std::vector<std::uint8_t>>(const std::filesystem::path& file, std::size_t limit)>
        readFile;
    // Replaces a file of the game folder as a whole (see platform::WriteFileAtomically).
    std::function<bool(const std::filesystem::path& file, std::span<const std::uint8_t> bytes)> writeFile;
    // Whether a name in the game folder is taken.
    std::function<bool(const std::filesystem::path& file)> exists;
    // Seconds since 1970 (UTC).
    std::function<std::int64_t()> now;
    // Starts the game and waits until it has ended; a game that cannot be started returns at once.
    std::function<void()> runGame;
};

// Where the client's texts go as they happen: an exchange can take seconds, and the player
// sees each of its steps.
struct ClientDisplay {
    std::function<void(std::string_view)> status;
    std::function<void(std::string_view)> motd;
};

} // namespace client
