// Downloads on the in-memory window against scripted loopback servers.
#include "NetworkFixture.h"

namespace {

using namespace networktest;

// One click on Download makes two exchanges. The first asks the directory for host, port and path;
// the second fetches the list from the server named there.
TEST_F(NetworkTest, DownloadFillsTableAndDataAndKeepsTheKey) {
    const auto board = ServerBoard();
    // The list server is built first because its port goes into the directory's answer, and the
    // dialog in turn needs the directory's port.
    LoopbackServer list(Answer(256, "HTTP/1.0 200 OK\r\n\r\n" + net::FormatHighscoreList(-77, 210, board)));
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", list.port(), "/hs/")));
    CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
    std::vector<std::string> statusLines;
    std::string motd;
    bool downloadEnabled = false, uploadEnabled = true;
    WithWindow(dialog, [&](MemoryDialogPeer& window) {
        // Click returns when the whole download is over, so the values read next are final.
        window.Click(res::IDC_DOWNLOAD);
        statusLines = window.TextHistory(res::IDC_STATUS);
        motd = window.ItemText(res::IDC_MOTD);
        downloadEnabled = window.IsItemEnabled(res::IDC_DOWNLOAD);
        uploadEnabled = window.IsItemEnabled(res::IDC_UPLOAD);
    });

    // Each connection reports its socket and its success, so the pair appears twice: once for the
    // directory and once for the list. The result comes last, with the score of the board's last
    // row as the top score.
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
    // Keys are signed: -77 in the list has to arrive with its sign.
    EXPECT_EQ(dialog.UploadKey, -77);
    // Play compares "data" with the table in memory, so both must hold the downloaded list. Were
    // only one of them updated, the next game would report a highscore nobody made.
    EXPECT_EQ(*dialog.Table, AsTable(board));
    EXPECT_EQ(scores::LoadHighscoreFile("data"), AsTable(board));
    EXPECT_TRUE(downloadEnabled);
    EXPECT_FALSE(uploadEnabled);

    // Waiting first makes sure that a request has been recorded before at(0) reads it.
    ASSERT_TRUE(directory.waitForConnections(1));
    ASSERT_TRUE(list.waitForConnections(1));
    // Requests go out as blocks of 256 bytes, filled up behind the two newlines. The path is put
    // in front of the file name as it stands: "/hs/" and "highscore2.php" give
    // "/hs/highscore2.php", so the slash between them has to come from the directory.
    EXPECT_EQ(directory.received().at(0), Padded("GET /trevanik/server2.html HTTP/1.0\n\n", 256));
    EXPECT_EQ(list.received().at(0), Padded("GET /hs/highscore2.php?action=get HTTP/1.0\n\n", 256));
}

TEST_F(NetworkTest, ListInTwoPartsIsReadWhole) {
    const std::string whole = "HTTP/1.0 200 OK\r\n\r\n" + net::FormatHighscoreList(5, 210, ServerBoard());
    // The first 700 characters arrive 200 ms before the rest, so a reader that stops after its
    // first receive would end up with a cut list. The whole text must have at least 700
    // characters, or substr(700) throws.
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
        // A function instead of a finished script, so each pass builds its own just before the
        // server starts.
        std::function<ConnectionScript()> listScript;
        std::string lastStatus;
        std::int32_t key; // UploadKey afterwards (starts at 0)
    };
    const auto board = ServerBoard();
    // A list of version 211 is refused where 210 is accepted, yet its key 31 is kept; in the other
    // cases the key stays 0. That holds even for the zero byte case, whose list carries key 1.
    const Case cases[] = {
        {"close without data", [] { return ConnectionScript().read(256, 2s); }, kNoData, 0},
        {"no start marker", [] { return Answer(256, "HTTP/1.0 404 Not Found\r\n\r\nnothing here"); }, kNoData, 0},
        {"zero byte before the marker",
         [&] {
             // The length is given because the literal would otherwise end at its zero byte: 17
             // characters up to the line end, plus the zero, make 18.
             return Answer(256, std::string("HTTP/1.0 200 OK\r\n\0", 18) + net::FormatHighscoreList(1, 210, board));
         },
         kNoData, 0},
        {"other version", [&] { return Answer(256, net::FormatHighscoreList(31, 211, board)); },
         ">*DOWNLOAD FAILED* new game version available !!\r\n>download at: http://game.example/get", 31},
        {"server never answers", [] { return ConnectionScript().read(256, 2s).staySilent(); }, kNoData, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Otherwise a dialog would start with the key saved by the case before it: after the
        // version case, the silent server would leave 31 where 0 is expected.
        std::filesystem::remove(net::kUploadStateFileName); // each case is a first start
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
        // The key on disk has to follow the one in memory, because the next start takes its key
        // from this file.
        EXPECT_EQ(net::LoadUploadState(net::kUploadStateFileName).key, c.key);
        EXPECT_EQ(*dialog.Table, scores::DefaultHighscoreTable());
        EXPECT_FALSE(std::filesystem::exists("data"));
        EXPECT_FALSE(uploadEnabled);
        // Wrapped in std::string because == on two const char* would compare addresses. The
        // time-out is searched for in the history, as the last line no longer shows it: kNoData
        // has replaced it by then.
        if (std::string(c.what) == "server never answers") {
            EXPECT_NE(std::find(history.begin(), history.end(), "**ERROR** Server Did Not Answer In Time"),
                      history.end());
        }
    }
}

TEST_F(NetworkTest, FailedDirectoryFetchSendsTheListRequestToTheDirectoryHost) {
    // Nothing listens on this port, so both connections fail at once and no script is needed.
    const std::uint16_t refused = testsupport::UnusedLoopbackPort();
    CLauncherDialog dialog(nullptr, SettingsFor(refused));
    std::vector<std::string> history;
    WithWindow(dialog, [&](MemoryDialogPeer& window) {
        window.Click(res::IDC_DOWNLOAD);
        history = window.TextHistory(res::IDC_STATUS);
    });
    // The second pair of lines is the list request. With no answer from the directory, host and
    // port stay those of the directory itself, so it fails in the same way.
    const std::vector<std::string> expected = {"", kSocketCreated, kConnectFailed, kSocketCreated, kConnectFailed};
    EXPECT_EQ(history, expected);
    EXPECT_EQ(dialog.EndpointHost, "127.0.0.1");
    EXPECT_EQ(dialog.EndpointPort, refused);
    EXPECT_EQ(dialog.ServerPath, "");
    EXPECT_EQ(*dialog.Table, scores::DefaultHighscoreTable());
}

// A directory answer that never came whole says nothing about the server: the list request goes
// to the directory host with an empty path, as after a failed connection, and the player reads
// the real cause rather than a look-up failure of an empty host.
TEST_F(NetworkTest, DirectoryExchangeThatDidNotCompleteCountsAsAFailedFetch) {
    const std::string kTimedOut = "**ERROR** Server Did Not Answer In Time";
    struct Case {
        const char* what;
        std::function<ConnectionScript()> script;
        std::string cause; // a line the player must have seen
    };
    const Case cases[] = {
        {"closes without a word", [] { return ConnectionScript().read(256, 2s); }, kConnected},
        {"never answers", [] { return ConnectionScript().read(256, 2s).staySilent(); }, kTimedOut},
        {"answers part, then silence",
         [] { return ConnectionScript().read(256, 2s).send("HTTP/1.0 200 OK\r\n\r\nserver:10.9.9.9\n").staySilent(); },
         kTimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer directory(c.script());
        CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
        std::vector<std::string> history;
        std::string motd;
        WithWindow(dialog, [&](MemoryDialogPeer& window) {
            window.Click(res::IDC_DOWNLOAD);
            history = window.TextHistory(res::IDC_STATUS);
            motd = window.ItemText(res::IDC_MOTD);
        });
        EXPECT_EQ(dialog.EndpointHost, "127.0.0.1");
        EXPECT_EQ(dialog.EndpointPort, directory.port());
        EXPECT_EQ(dialog.ServerPath, "");
        EXPECT_EQ(motd, "");
        EXPECT_NE(std::find(history.begin(), history.end(), c.cause), history.end());
        EXPECT_EQ(std::find(history.begin(), history.end(), kHostNotFound), history.end());
        // The list request then met the same server, which has no list for it.
        EXPECT_EQ(history.back(), kNoData);
    }
}

TEST_F(NetworkTest, ListRequestGoesToTheDirectoryHostAfterAnEmptyDirectoryAnswer) {
    // The same script serves both connections: it reads a block and closes without a reply. The
    // first is the directory fetch, the second the list request.
    LoopbackServer directory(ConnectionScript().read(256, 2s));
    CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
    WithWindow(dialog, [&](MemoryDialogPeer& window) { window.Click(res::IDC_DOWNLOAD); });
    ASSERT_TRUE(directory.waitForConnections(2));
    // With an empty path nothing stands between "GET " and the file name, not even a slash.
    EXPECT_EQ(directory.received().at(1), Padded("GET highscore2.php?action=get HTTP/1.0\n\n", 256));
}

TEST_F(NetworkTest, RequestThatExactlyFillsItsBlockGoesOut) {
    // The path has 1 + 214 + 1 = 216 characters. Add 4 for "GET ", 25 for the file name and query,
    // 9 for " HTTP/1.0" and 2 newlines, and the request is exactly 256 long. This is the largest
    // that must still be sent; the assertion guards the sum if the wording changes.
    const std::string path = "/" + std::string(214, 'p') + "/";
    const std::string request = "GET " + path + "highscore2.php?action=get HTTP/1.0\n\n";
    ASSERT_EQ(request.size(), 256u);
    LoopbackServer list(Answer(256, net::FormatHighscoreList(3, 210, ServerBoard())));
    LoopbackServer directory(
        Answer(256, "server:127.0.0.1\nport:" + std::to_string(list.port()) + "\npath:" + path + "\nmotd:hi;"));
    CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
    std::string status;
    WithWindow(dialog, [&](MemoryDialogPeer& window) {
        window.Click(res::IDC_DOWNLOAD);
        status = window.ItemText(res::IDC_STATUS);
    });
    EXPECT_EQ(status,
              ">highscores sucessfully downloaded\r\n>Top Score:" + net::WriteNumber(ServerBoard().back().score));
    ASSERT_TRUE(list.waitForConnections(1));
    // Compared without Padded, since a full block has no room for filler.
    EXPECT_EQ(list.received().at(0), request);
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
    // A space would end the path early within the request line, and a carriage return could start
    // a line of its own. The third path has 232 characters; with the 40 around it the request
    // would be 272 long, over the block of 256.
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
        // The path is stored as the directory gave it. The refusal stops the request, not the
        // reading of the directory.
        EXPECT_EQ(dialog.ServerPath, c.path);
        EXPECT_EQ(status, c.status);
        // Not even a connection may be opened. The short limit matters because this wait runs to
        // its end whenever the test passes.
        EXPECT_FALSE(list.waitForConnections(1, 200ms));
        EXPECT_EQ(*dialog.Table, scores::DefaultHighscoreTable());
    }
}

TEST_F(NetworkTest, ListThatCannotBeSavedIsNotKept) {
    // A folder named "data" cannot be replaced by a file.
    std::filesystem::create_directory("data");
    // With something inside, "data" cannot be removed as an empty folder either, and the check at
    // the end can tell that its content survived.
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
    // The table must stay as it was, in step with the disk; a list held only in memory would look
    // like a changed score after the next game.
    EXPECT_EQ(*dialog.Table, scores::DefaultHighscoreTable());
    // The key is taken although the list is not, just as with a list of another version.
    EXPECT_EQ(dialog.UploadKey, 9);
    EXPECT_TRUE(std::filesystem::is_directory("data/keep"));
}

} // namespace
