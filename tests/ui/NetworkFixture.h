// The window against scripted loopback servers, with the fake game in place of the real one.
#pragma once

#include "LauncherFixture.h"
#include "support/Environment.h"

#include "net/HighscoreList.h"
#include "net/ServerDirectory.h"
#include "res/ResourceIds.h"
#include "support/LoopbackServer.h"
#include "ui/LauncherDialog.h"

#include <chrono>
#include <filesystem>
#include <functional>

namespace networktest {

using namespace std::chrono_literals;
using testsupport::ConnectionScript;
using testsupport::LoopbackServer;
using tk::MemoryDialogPeer;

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

    void InstallFakeGame() { std::filesystem::copy_file(FAKE_GAME_PATH, folder.Path() / "vornask.exe"); }

    LauncherSettings SettingsFor(std::uint16_t directoryPort) {
        LauncherSettings settings;
        settings.directoryHost = "127.0.0.1";
        settings.directoryPort = directoryPort;
        settings.gameDownloadPage = "http://game.example/get";
        settings.exchangeLimits.connectTimeout = 2s;
        settings.exchangeLimits.receiveTimeout = 1s;
        return settings;
    }

    // What the window shows after `act`.
    struct Seen {
        std::vector<std::string> history; // every text the status line held, in order
        std::string motd;
        bool uploadEnabled = false;
        bool downloadEnabled = false;
    };
    // Opens the window, runs `act` with it, records what it shows, then closes it.
    Seen WithWindow(CLauncherDialog& dialog, const std::function<void(MemoryDialogPeer&)>& act) {
        Seen seen;
        toolkit.WhileOpen(res::IDD_LAUNCHER, [&](MemoryDialogPeer& window) {
            act(window);
            seen.history = window.TextHistory(res::IDC_STATUS);
            seen.motd = window.ItemText(res::IDC_MOTD);
            seen.uploadEnabled = window.IsItemEnabled(res::IDC_UPLOAD);
            seen.downloadEnabled = window.IsItemEnabled(res::IDC_DOWNLOAD);
            window.Click(tk::IDCANCEL);
        });
        dialog.DoModal();
        return seen;
    }
};

} // namespace networktest
