// The highscore client in a fresh game folder, with the real sockets and files, a game played in
// this process and scripted loopback servers.
#pragma once

#include "support/LoopbackServer.h"
#include "support/ScriptedBoard.h"
#include "support/TempFolder.h"

#include "client/HighscoreClient.h"
#include "client/KeptState.h"
#include "client/StatusLines.h"
#include "client/SystemServices.h"
#include "net/HighscoreList.h"
#include "net/NumberText.h"
#include "net/Requests.h"
#include "net/ServerDirectory.h"
#include "scores/HighscoreFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace clienttest {

using namespace std::chrono_literals;
using client::ButtonState;
using namespace testsupport;

inline scores::HighscoreTable AsTable(const std::vector<net::ListEntry>& board) {
    const auto parsed = net::ParseHighscoreList(net::FormatHighscoreList(0, 210, board));
    return parsed->entries;
}

inline std::string FileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The kept state as the next start reads it; nothing when there is no such file of ours.
inline std::optional<client::KeptState> KeptOnDisk() {
    if (!std::filesystem::exists(client::kKeptStateFileName))
        return std::nullopt;
    return client::DecodeKeptState(FileText(client::kKeptStateFileName));
}

class ClientTest : public ::testing::Test {
protected:
    ~ClientTest() override = default;

    // A client as the window makes it, except that the game is `game`, run in this process, and
    // the clock reads `now`.
    client::HighscoreClient MakeClient(std::uint16_t directoryPort) {
        const LauncherSettings settings = testsupport::LoopbackSettings(directoryPort);
        client::ClientServices services = client::SystemServices(settings.exchangeLimits);
        services.runGame = [this] {
            if (game)
                game();
        };
        services.now = [this] { return now; };
        return client::HighscoreClient(
            settings, std::move(services),
            client::ClientDisplay{[this](std::string_view text) { shown.emplace_back(text); },
                                  [this](std::string_view text) { motds.emplace_back(text); }});
    }

    // A game that changes "data" the way `edit` does.
    static std::function<void()> GameThat(std::function<void(scores::HighscoreTable&)> edit) {
        return [edit] {
            scores::HighscoreTable table = scores::LoadHighscoreFileOrDefault(scores::kHighscoreFileName);
            edit(table);
            ASSERT_TRUE(scores::SaveHighscoreFile(scores::kHighscoreFileName, table));
        };
    }
    // The game's usual outcome: a new best score on top.
    static std::function<void()> RaiseTop(std::int32_t by = 1000) {
        return GameThat([by](scores::HighscoreTable& t) { t[99].Score += by; });
    }

    std::string LastStatus() const { return shown.empty() ? std::string() : shown.back(); }
    bool Saw(const std::string& line) const { return std::find(shown.begin(), shown.end(), line) != shown.end(); }

    testsupport::TempWorkingFolder folder;
    std::function<void()> game;
    std::int64_t now = 1765900000;
    std::vector<std::string> shown;
    std::vector<std::string> motds;
};

} // namespace clienttest
