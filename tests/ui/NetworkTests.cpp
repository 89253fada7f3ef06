// Download and upload on the in-memory window against scripted loopback servers.
#include "LauncherFixture.h"

#include "net/HighscoreList.h"
#include "net/NumberText.h"
#include "net/Requests.h"
#include "net/ServerDirectory.h"
#include "res/ResourceIds.h"
#include "scores/HighscoreFile.h"
#include "support/LoopbackServer.h"
#include "ui/LauncherDialog.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

using namespace std::chrono_literals;
using testsupport::ConnectionScript;
using testsupport::LoopbackServer;
using tk::MemoryDialogPeer;

const std::string kSocketCreated = "<-- SOCKET CREATED -->";
const std::string kLookingUp = "<--- looking up HOSTID --->";
const std::string kConnected = "<-- CONNECTED TO SERVER -->";
const std::string kConnectFailed = "**ERROR** Could Not Connect To Server";
const std::string kHostNotFound = "**ERROR** Could Not Locate Host";
const std::string kNoData = ">*DOWNLOAD FAILED* NO DATA FOUND ON SERVER..";
const std::string kUploaded = ">highscores sucessfully uploaded";

std::string Padded(const std::string& request, std::size_t block) {
    std::string padded = request;
    padded.resize(block, '\0');
    return padded;
}

// A board whose entry k has score 1000 + 7k and the name "P" + letter.
std::vector<net::ListEntry> ServerBoard() {
    std::vector<net::ListEntry> board;
    for (int k = 0; k < 100; ++k)
        board.push_back({std::string("P") + char('a' + k % 26), 1000 + 7 * k});
    return board;
}

scores::HighscoreTable AsTable(const std::vector<net::ListEntry>& board) {
    const auto parsed = net::ParseHighscoreList(net::FormatHighscoreList(0, 210, board));
    return parsed->entries;
}

ConnectionScript Answer(std::size_t requestBlock, const std::string& reply) {
    return ConnectionScript().read(requestBlock, 2s).send(reply);
}

std::string DirectoryDocument(const std::string& host, int port, const std::string& path) {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" +
           net::FormatServerDirectory({host, port, path, "Welcome back, pilots"});
}

class NetworkTest : public LauncherFixture {
protected:
    ~NetworkTest() override { unsetenv("FAKE_GAME_ACTION"); }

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

TEST_F(NetworkTest, DownloadFillsTableAndDataAndKeepsTheKey) {
    const auto board = ServerBoard();
    LoopbackServer list(Answer(256, "HTTP/1.0 200 OK\r\n\r\n" + net::FormatHighscoreList(-77, 210, board)));
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", list.port(), "/hs/")));
    CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
    std::vector<std::string> statusLines;
    std::string motd;
    bool downloadEnabled = false, uploadEnabled = true;
    WithWindow(dialog, [&](MemoryDialogPeer& window) {
        window.Click(res::IDC_DOWNLOAD);
        statusLines = window.TextHistory(res::IDC_STATUS);
        motd = window.ItemText(res::IDC_MOTD);
        downloadEnabled = window.IsItemEnabled(res::IDC_DOWNLOAD);
        uploadEnabled = window.IsItemEnabled(res::IDC_UPLOAD);
    });

    const std::vector<std::string> expected = {"", // emptied by the data exchange at start
                                               kSocketCreated,
                                               kConnected,
                                               kSocketCreated,
                                               kConnected,
                                               ">highscores sucessfully downloaded\r\n>Top Score:" +
                                                   net::WriteNumber(board.back().score)};
    EXPECT_EQ(statusLines, expected);
    EXPECT_EQ(motd, "Welcome back, pilots");
    EXPECT_EQ(dialog.ServerPath, "/hs/");
    EXPECT_EQ(dialog.EndpointHost, "127.0.0.1");
    EXPECT_EQ(dialog.EndpointPort, list.port());
    EXPECT_EQ(dialog.UploadKey, -77);
    EXPECT_EQ(*dialog.Table, AsTable(board));
    EXPECT_EQ(scores::LoadHighscoreFile("data"), AsTable(board));
    EXPECT_TRUE(downloadEnabled);
    EXPECT_FALSE(uploadEnabled);

    ASSERT_TRUE(directory.waitForConnections(1));
    ASSERT_TRUE(list.waitForConnections(1));
    EXPECT_EQ(directory.received().at(0), Padded("GET /trevanik/server2.html HTTP/1.0\n\n", 256));
    EXPECT_EQ(list.received().at(0), Padded("GET /hs/highscore2.php?action=get HTTP/1.0\n\n", 256));
}

TEST_F(NetworkTest, ListInTwoPartsIsReadWhole) {
    const std::string whole = "HTTP/1.0 200 OK\r\n\r\n" + net::FormatHighscoreList(5, 210, ServerBoard());
    LoopbackServer list(
        ConnectionScript().read(256, 2s).send(whole.substr(0, 700)).pause(200ms).send(whole.substr(700)));
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", list.port(), "/")));
    CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
    WithWindow(dialog, [&](MemoryDialogPeer& window) { window.Click(res::IDC_DOWNLOAD); });
    EXPECT_EQ(*dialog.Table, AsTable(ServerBoard()));
    EXPECT_EQ(dialog.UploadKey, 5);
}

// Downloads that do not take a list leave table, "data" and buttons alone.
TEST_F(NetworkTest, FailedDownloadsChangeNothingButWhatTheyMust) {
    struct Case {
        const char* what;
        std::function<ConnectionScript()> listScript;
        std::string lastStatus;
        std::int32_t key; // UploadKey afterwards (starts at 0)
    };
    const auto board = ServerBoard();
    const Case cases[] = {
        {"close without data", [] { return ConnectionScript().read(256, 2s); }, kNoData, 0},
        {"no start marker", [] { return Answer(256, "HTTP/1.0 404 Not Found\r\n\r\nnothing here"); }, kNoData, 0},
        {"zero byte before the marker",
         [&] {
             return Answer(256, std::string("HTTP/1.0 200 OK\r\n\0", 18) + net::FormatHighscoreList(1, 210, board));
         },
         kNoData, 0},
        {"other version", [&] { return Answer(256, net::FormatHighscoreList(31, 211, board)); },
         ">*DOWNLOAD FAILED* new game version available !!\r\n>download at: http://game.example/get", 31},
        {"server never answers", [] { return ConnectionScript().read(256, 2s).staySilent(); }, kNoData, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer list(c.listScript());
        LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", list.port(), "/")));
        CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
        std::string status;
        bool uploadEnabled = true;
        std::vector<std::string> history;
        WithWindow(dialog, [&](MemoryDialogPeer& window) {
            window.Click(res::IDC_DOWNLOAD);
            status = window.ItemText(res::IDC_STATUS);
            history = window.TextHistory(res::IDC_STATUS);
            uploadEnabled = window.IsItemEnabled(res::IDC_UPLOAD);
        });
        EXPECT_EQ(status, c.lastStatus);
        EXPECT_EQ(dialog.UploadKey, c.key);
        EXPECT_EQ(*dialog.Table, scores::DefaultHighscoreTable());
        EXPECT_FALSE(std::filesystem::exists("data"));
        EXPECT_FALSE(uploadEnabled);
        if (std::string(c.what) == "server never answers") {
            EXPECT_NE(std::find(history.begin(), history.end(), "**ERROR** Server Did Not Answer In Time"),
                      history.end());
        }
    }
}

TEST_F(NetworkTest, FailedDirectoryFetchSendsTheListRequestToTheDirectoryHost) {
    const std::uint16_t refused = testsupport::UnusedLoopbackPort();
    CLauncherDialog dialog(nullptr, SettingsFor(refused));
    std::vector<std::string> history;
    WithWindow(dialog, [&](MemoryDialogPeer& window) {
        window.Click(res::IDC_DOWNLOAD);
        history = window.TextHistory(res::IDC_STATUS);
    });
    const std::vector<std::string> expected = {"", kSocketCreated, kConnectFailed, kSocketCreated, kConnectFailed};
    EXPECT_EQ(history, expected);
    EXPECT_EQ(dialog.EndpointHost, "127.0.0.1");
    EXPECT_EQ(dialog.EndpointPort, refused);
    EXPECT_EQ(dialog.ServerPath, "");
    EXPECT_EQ(*dialog.Table, scores::DefaultHighscoreTable());
}

TEST_F(NetworkTest, UnresolvableServerFromTheDirectory) {
    // A name the resolver refuses without asking any server: no query leaves the machine.
    LoopbackServer directory(Answer(256, DirectoryDocument("an..empty.label.invalid", 80, "/")));
    CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
    std::vector<std::string> history;
    WithWindow(dialog, [&](MemoryDialogPeer& window) {
        window.Click(res::IDC_DOWNLOAD);
        history = window.TextHistory(res::IDC_STATUS);
    });
    const std::vector<std::string> expected = {"",         kSocketCreated, kConnected, kSocketCreated,
                                               kLookingUp, kHostNotFound};
    EXPECT_EQ(history, expected);
    EXPECT_EQ(dialog.EndpointHost, "an..empty.label.invalid");
}

// A path from the directory that would break the request line, or overflow the block, is
// refused before anything is sent.
TEST_F(NetworkTest, DirectoryPathThatWouldBreakTheRequestIsRefused) {
    struct Case {
        std::string path;
        std::string status;
    };
    const Case cases[] = {
        {"/a b/", "**ERROR** Server Path Refused"},
        {std::string("/x HTTP/1.0\rHost: evil\r/"), "**ERROR** Server Path Refused"},
        {"/" + std::string(230, 'p') + "/", "**ERROR** Server Path Too Long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LoopbackServer list(Answer(256, net::FormatHighscoreList(1, 210, ServerBoard())), 3s);
        // The directory text carries the path raw; only its one-character separators are cut.
        LoopbackServer directory(
            Answer(256, "server:127.0.0.1\nport:" + std::to_string(list.port()) + "\npath:" + c.path + "\nmotd:hi;"));
        CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
        std::string status;
        WithWindow(dialog, [&](MemoryDialogPeer& window) {
            window.Click(res::IDC_DOWNLOAD);
            status = window.ItemText(res::IDC_STATUS);
        });
        EXPECT_EQ(dialog.ServerPath, c.path);
        EXPECT_EQ(status, c.status);
        EXPECT_FALSE(list.waitForConnections(1, 200ms));
        EXPECT_EQ(*dialog.Table, scores::DefaultHighscoreTable());
    }
}

TEST_F(NetworkTest, ListThatCannotBeSavedIsNotKept) {
    // A folder named "data" cannot be replaced by a file.
    std::filesystem::create_directory("data");
    std::filesystem::create_directory("data/keep");
    LoopbackServer list(Answer(256, net::FormatHighscoreList(9, 210, ServerBoard())));
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", list.port(), "/")));
    CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
    std::string status;
    WithWindow(dialog, [&](MemoryDialogPeer& window) {
        window.Click(res::IDC_DOWNLOAD);
        status = window.ItemText(res::IDC_STATUS);
    });
    EXPECT_EQ(status, ">*DOWNLOAD FAILED* could not save highscores to data");
    EXPECT_EQ(*dialog.Table, scores::DefaultHighscoreTable());
    EXPECT_EQ(dialog.UploadKey, 9);
    EXPECT_TRUE(std::filesystem::is_directory("data/keep"));
}

class UploadTest : public NetworkTest {
protected:
    void InstallFakeGame() { std::filesystem::copy_file(FAKE_GAME_PATH, folder.Path() / "vornask.exe"); }

    // Plays a game that earns a highscore, then presses Upload.
    struct Seen {
        std::vector<std::string> history;
        bool uploadEnabled = false;
        bool downloadEnabled = false;
    };
    Seen PlayThenUpload(CLauncherDialog& dialog) {
        InstallFakeGame();
        setenv("FAKE_GAME_ACTION", "raise-top", 1);
        Seen seen;
        WithWindow(dialog, [&](MemoryDialogPeer& window) {
            window.Click(tk::IDOK);
            EXPECT_TRUE(window.IsItemEnabled(res::IDC_UPLOAD));
            window.Click(res::IDC_UPLOAD);
            seen.history = window.TextHistory(res::IDC_STATUS);
            seen.uploadEnabled = window.IsItemEnabled(res::IDC_UPLOAD);
            seen.downloadEnabled = window.IsItemEnabled(res::IDC_DOWNLOAD);
        });
        return seen;
    }
};

TEST_F(UploadTest, SendsKeyAndTheFilesEntriesThenReturnsToDownloadReady) {
    LoopbackServer script(ConnectionScript().read(2560, 2s).send("HTTP/1.0 200 OK\r\n\r\nthanks"));
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/hs/")));
    CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
    const Seen seen = PlayThenUpload(dialog);

    EXPECT_EQ(seen.history.back(), kUploaded);
    EXPECT_FALSE(seen.uploadEnabled);
    EXPECT_TRUE(seen.downloadEnabled);
    ASSERT_TRUE(script.waitForConnections(1));
    scores::HighscoreTable expected = scores::DefaultHighscoreTable();
    expected[99].Score += 1000;
    const std::string request = script.received().at(0);
    EXPECT_EQ(request, Padded(net::UploadRequest("/hs/", 0, expected), 2560));
    EXPECT_NE(request.find("?action=save&key=0&scores=ABC,0,ABC,1,"), std::string::npos);
    EXPECT_NE(request.find("ABC,1099 HTTP/1.0\n\n"), std::string::npos);
}

TEST_F(UploadTest, ServerThatClosesWithoutAnswerStillCountsAsUploaded) {
    LoopbackServer script(ConnectionScript().read(2560, 2s));
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/")));
    CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
    const Seen seen = PlayThenUpload(dialog);
    EXPECT_EQ(seen.history.back(), kUploaded);
    EXPECT_FALSE(seen.uploadEnabled);
}

TEST_F(UploadTest, FailedExchangeKeepsUploadPending) {
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", testsupport::UnusedLoopbackPort(), "/")));
    CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
    const Seen seen = PlayThenUpload(dialog);
    EXPECT_EQ(seen.history.back(), kConnectFailed);
    EXPECT_TRUE(seen.uploadEnabled);
    EXPECT_FALSE(seen.downloadEnabled);
}

} // namespace
