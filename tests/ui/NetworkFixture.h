// The window against scripted loopback servers, with the fake game in place of the real one.
#pragma once

#include "LauncherFixture.h"
#include "support/Environment.h"

#include "net/HighscoreList.h"
#include "net/ServerDirectory.h"
#include "res/ResourceIds.h"
#include "support/LoopbackServer.h"
#include "support/ScriptedBoard.h"
#include "ui/LauncherDialog.h"

#include <chrono>
#include <filesystem>
#include <functional>

namespace networktest {

using namespace std::chrono_literals;
using namespace testsupport;
using tk::MemoryDialogPeer;

class NetworkTest : public LauncherFixture {
protected:
    ~NetworkTest() override { testsupport::UnsetEnvironment("FAKE_GAME_ACTION"); }

    void InstallFakeGame() { std::filesystem::copy_file(FAKE_GAME_PATH, folder.Path() / "vornask.exe"); }

    LauncherSettings SettingsFor(std::uint16_t directoryPort) { return testsupport::LoopbackSettings(directoryPort); }

    // What the window shows after `act`.
    struct Seen {
        std::vector<std::string> history; // every text written to the status line, in order
        std::string status;               // what the status line shows at the end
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
            seen.status = window.ItemText(res::IDC_STATUS);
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
