// VariziRurodaza.exe itself, driven from outside as a player would, against the reference
// service on loopback: download, a game that raises the top score, upload. A recording relay
// on the launcher's built-in directory port passes everything on to the service, so the
// exact request bytes can be checked. Started by end-to-end.sh, which runs the service.
#include "net/HighscoreList.h"
#include "net/Requests.h"
#include "platform/SocketExchange.h"
#include "res/ResourceIds.h"
#include "scores/HighscoreFile.h"
#include "support/Environment.h"
#include "support/RecordingRelay.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// The launcher's window, as the player sees it.
class LauncherWindow {
public:
    explicit LauncherWindow(HWND window) : window_(window) {}

    // A button pressed; returns once its handler has run to its end.
    void Press(int id) const {
        DWORD_PTR ignored = 0;
        ::SendMessageTimeoutW(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                              reinterpret_cast<LPARAM>(::GetDlgItem(window_, id)), SMTO_NORMAL, 60000, &ignored);
    }
    std::string Text(int id) const {
        wchar_t text[512] = {};
        DWORD_PTR ignored = 0;
        ::SendMessageTimeoutW(::GetDlgItem(window_, id), WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_NORMAL,
                              5000, &ignored);
        std::string bytes;
        for (const wchar_t* unit = text; *unit; ++unit)
            bytes.push_back(static_cast<char>(*unit));
        return bytes;
    }
    bool Enabled(int id) const { return ::IsWindowEnabled(::GetDlgItem(window_, id)) != 0; }

private:
    HWND window_;
};

HWND FindLauncherWindow(DWORD processId) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        HWND window = ::FindWindowW(nullptr, L"VARIZIRURODAZA 1.1");
        DWORD owner = 0;
        if (window && ::GetWindowThreadProcessId(window, &owner) && owner == processId && ::IsWindowVisible(window))
            return window;
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

// The board as a fresh download from the service itself sees it.
std::optional<net::DownloadedList> Board(std::uint16_t servicePort) {
    const std::string request = net::PadToBlock(net::DownloadRequest("/"), net::kRequestBlockSize).value();
    const auto result = platform::ExchangeOverTcp(
        "127.0.0.1", servicePort, {reinterpret_cast<const std::uint8_t*>(request.data()), request.size()}, {});
    return net::ParseHighscoreList(result.reply);
}

TEST(EndToEndUnderWine, DownloadPlayUploadWithTheRealProgram) {
    const std::string launcher = Setting("E2E_LAUNCHER");
    const std::string fakeGame = Setting("E2E_FAKE_GAME");
    const auto servicePort = static_cast<std::uint16_t>(std::atoi(Setting("E2E_SERVICE_PORT").c_str()));
    const auto directoryPort = static_cast<std::uint16_t>(std::atoi(Setting("E2E_DIRECTORY_PORT").c_str()));
    ASSERT_FALSE(launcher.empty() || fakeGame.empty() || servicePort == 0 || directoryPort == 0)
        << "run by end-to-end.sh, which sets E2E_LAUNCHER, E2E_FAKE_GAME, E2E_SERVICE_PORT, E2E_DIRECTORY_PORT";

    testsupport::TempWorkingFolder folder; // the player's game folder
    std::filesystem::copy_file(fakeGame, folder.Path() / "vornask.exe");
    wintest::RecordingRelay relay(directoryPort, servicePort);
    ASSERT_TRUE(relay.listening()) << "directory port " << directoryPort << " is taken";
    testsupport::SetEnvironment("FAKE_GAME_ACTION", "raise-top"); // inherited by launcher and game

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring commandLine = L"\"" + Wide(launcher) + L"\"";
    ASSERT_TRUE(::CreateProcessW(Wide(launcher).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 folder.Path().c_str(), &startup, &process));
    ::CloseHandle(process.hThread);
    const HWND found = FindLauncherWindow(process.dwProcessId);
    ASSERT_NE(found, nullptr) << "the launcher showed no window";
    const LauncherWindow window(found);

    // Download: the directory, then the list, each exactly as the launcher frames it.
    window.Press(res::IDC_DOWNLOAD);
    const std::string downloaded = window.Text(res::IDC_STATUS);
    EXPECT_EQ(downloaded.rfind(">highscores sucessfully downloaded\r\n>Top Score:", 0), 0u) << downloaded;
    EXPECT_EQ(window.Text(res::IDC_MOTD), "end to end under Wine");
    const auto requests = relay.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0], net::PadToBlock("GET /trevanik/server2.html HTTP/1.0\n\n", net::kRequestBlockSize).value());
    EXPECT_EQ(requests[1],
              net::PadToBlock("GET /highscore2.php?action=get HTTP/1.0\n\n", net::kRequestBlockSize).value());
    const auto before = scores::LoadHighscoreFile(folder.Path() / "data");
    ASSERT_TRUE(before.has_value()) << "no \"data\" written";
    EXPECT_EQ(std::filesystem::file_size(folder.Path() / "data"), 1600u);
    const std::int32_t top = (*before)[scores::kTopEntryIndex].Score;

    // Play: the game raises the top score; the launcher sees it.
    window.Press(IDOK);
    EXPECT_EQ(window.Text(res::IDC_STATUS), "new HIGHSCORE detected - UPLOAD your scores!!");
    EXPECT_TRUE(window.Enabled(res::IDC_UPLOAD));
    EXPECT_FALSE(window.Enabled(res::IDC_DOWNLOAD));

    // Upload: one 2560-byte block with the key and the scores; the new top is on the board.
    window.Press(res::IDC_UPLOAD);
    EXPECT_EQ(window.Text(res::IDC_STATUS), ">highscores sucessfully uploaded");
    EXPECT_FALSE(window.Enabled(res::IDC_UPLOAD));
    const auto all = relay.requests();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3].size(), net::kUploadBlockSize);
    EXPECT_EQ(all[3].rfind("GET /highscore2.php?action=save&key=", 0), 0u);
    const auto board = Board(servicePort);
    ASSERT_TRUE(board.has_value());
    EXPECT_EQ(board->entries[scores::kTopEntryIndex].Score, top + 1000);

    ::PostMessageW(found, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(::WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0) << "the launcher did not end";
    ::CloseHandle(process.hProcess);
    testsupport::UnsetEnvironment("FAKE_GAME_ACTION");
}

} // namespace
