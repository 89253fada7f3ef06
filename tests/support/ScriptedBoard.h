// What the tests of the launcher's flow script their loopback servers with: a board, the replies
// of the directory and the highscore script, and settings that point the launcher at them.
#pragma once

#include "client/LauncherSettings.h"
#include "net/HighscoreList.h"
#include "net/Requests.h"
#include "net/ServerDirectory.h"
#include "support/LoopbackServer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A request as it goes out: zero bytes after it up to its block (which it must fit).
inline std::string Padded(std::string_view request, std::size_t block) {
    return net::PadToBlock(request, block).value();
}

// A board whose entry k has score 1000 + 7k and the name "P" + letter.
inline std::vector<net::ListEntry> ServerBoard() {
    std::vector<net::ListEntry> board;
    for (int k = 0; k < 100; ++k)
        board.push_back({std::string("P") + char('a' + k % 26), 1000 + 7 * k});
    return board;
}

// Reads one request block, then sends `reply`.
inline ConnectionScript Answer(std::size_t requestBlock, const std::string& reply) {
    return ConnectionScript().read(requestBlock, std::chrono::seconds(2)).send(reply);
}

inline std::string DirectoryDocument(const std::string& host, int port, const std::string& path) {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" +
           net::FormatServerDirectory({host, port, path, "Welcome back, pilots"});
}

inline std::string ListReply(std::int32_t key, const std::vector<net::ListEntry>& board) {
    return "HTTP/1.0 200 OK\r\n\r\n" + net::FormatHighscoreList(key, net::HighscoreListVersion, board);
}

// The launcher's settings with the directory on this machine's `directoryPort` and short
// time-outs.
inline LauncherSettings LoopbackSettings(std::uint16_t directoryPort) {
    LauncherSettings settings;
    settings.directoryHost = "127.0.0.1";
    settings.directoryPort = directoryPort;
    settings.gameDownloadPage = "http://game.example/get";
    settings.exchangeLimits.connectTimeout = std::chrono::seconds(2);
    settings.exchangeLimits.receiveTimeout = std::chrono::seconds(1);
    return settings;
}

} // namespace testsupport
