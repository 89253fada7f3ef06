#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace net {

inline constexpr std::string_view kDirectoryDocumentPath = "/trevanik/server2.html";
// The window keeps the host in 128 bytes and the message in 512: longer values are cut.
inline constexpr std::size_t kMaxServerHostLength = 127;
inline constexpr std::size_t kMaxMotdLength = 511;

struct ServerDirectory {
    std::string host;
    std::int32_t port = 0;
    std::string path;
    std::string motd;
};

// Cuts host, port, path and message of the day out of the whole reply (headers included) by
// the first occurrence of "server:", "port:", "path:", "motd:" and ";".
ServerDirectory ParseServerDirectory(std::string_view reply);

// The document the parse above reads back unchanged: each value followed by one line feed,
// the message ended by ";". Values must not hold the tokens (the service checks its settings).
std::string FormatServerDirectory(const ServerDirectory& directory);

} // namespace net
