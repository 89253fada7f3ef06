// Download and upload on the in-memory window against scripted loopback servers.
#pragma once

#include "LauncherFixture.h"
#include "support/Environment.h"

#include "net/HighscoreList.h"
#include "net/NumberText.h"
#include "net/Requests.h"
#include "net/ServerDirectory.h"
#include "net/UploadState.h"
#include "res/ResourceIds.h"
#include "scores/HighscoreFile.h"
#include "support/LoopbackServer.h"
#include "ui/LauncherDialog.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace networktest {

using namespace std::chrono_literals;
using testsupport::ConnectionScript;
using testsupport::LoopbackServer;
using tk::MemoryDialogPeer;

inline const std::string kSocketCreated = "<-- SOCKET CREATED -->";
inline const std::string kLookingUp = "<--- looking up HOSTID --->";
inline const std::string kConnected = "<-- CONNECTED TO SERVER -->";
inline const std::string kConnectFailed = "**ERROR** Could Not Connect To Server";
inline const std::string kHostNotFound = "**ERROR** Could Not Locate Host";
inline const std::string kNoData = ">*DOWNLOAD FAILED* NO DATA FOUND ON SERVER..";
inline const std::string kUploaded = ">highscores sucessfully uploaded";

inline std::string Padded(const std::string& request, std::size_t block) {
    std::string padded = request;
    padded.resize(block, '\0');
    return padded;
}

// A board whose entry k has score 1000 + 7k and the name "P" + letter.
inline std::vector<net::ListEntry> ServerBoard() {
    std::vector<net::ListEntry> board;
    for (int k = 0; k < 100; ++k)
        board.push_back({std::string("P") + char('a' + k % 26), 1000 + 7 * k});
    return board;
}

inline scores::HighscoreTable AsTable(const std::vector<net::ListEntry>& board) {
    const auto parsed = net::ParseHighscoreList(net::FormatHighscoreList(0, 210, board));
    return parsed->entries;
}

inline ConnectionScript Answer(std::size_t requestBlock, const std::string& reply) {
    return ConnectionScript().read(requestBlock, 2s).send(reply);
}

inline std::string DirectoryDocument(const std::string& host, int port, const std::string& path) {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" +
           net::FormatServerDirectory({host, port, path, "Welcome back, pilots"});
}

class NetworkTest : public LauncherFixture {
protected:
    ~NetworkTest() override { testsupport::UnsetEnvironment("FAKE_GAME_ACTION"); }

    LauncherSettings SettingsFor(std::uint16_t directoryPort) {
        LauncherSettings settings;
        settings.directoryHost = "127.0.0.1";
        settings.directoryPort = directoryPort;
        settings.gameDownloadPage = "http://game.example/get";
        settings.exchangeLimits.connectTimeout = 2s;
        settings.exchangeLimits.receiveTimeout = 1s;
        return settings;
    }

    // Opens the window, runs `act` with it, then closes it.
    void WithWindow(CLauncherDialog& dialog, const std::function<void(MemoryDialogPeer&)>& act) {
        toolkit.WhileOpen(res::IDD_LAUNCHER, [&](MemoryDialogPeer& window) {
            act(window);
            window.Click(tk::IDCANCEL);
        });
        dialog.DoModal();
    }
};

class UploadTest : public NetworkTest {
protected:
    void InstallFakeGame() { std::filesystem::copy_file(FAKE_GAME_PATH, folder.Path() / "vornask.exe"); }

    // Plays a game that earns a highscore, then presses Upload.
    struct Seen {
        std::vector<std::string> history;
        bool uploadEnabled = false;
        bool downloadEnabled = false;
    };
    Seen PlayThenUpload(
        CLauncherDialog& dialog, const std::function<void()>& betweenGameAndUpload = [] {}) {
        InstallFakeGame();
        testsupport::SetEnvironment("FAKE_GAME_ACTION", "raise-top");
        Seen seen;
        WithWindow(dialog, [&](MemoryDialogPeer& window) {
            window.Click(tk::IDOK);
            EXPECT_TRUE(window.IsItemEnabled(res::IDC_UPLOAD));
            betweenGameAndUpload();
            window.Click(res::IDC_UPLOAD);
            seen.history = window.TextHistory(res::IDC_STATUS);
            seen.uploadEnabled = window.IsItemEnabled(res::IDC_UPLOAD);
            seen.downloadEnabled = window.IsItemEnabled(res::IDC_DOWNLOAD);
        });
        return seen;
    }
};

} // namespace networktest
