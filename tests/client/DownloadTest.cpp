// Download: the directory, the list request and what a reply does to "data", the key and the
// kept state.
#include "ClientFixture.h"

namespace {

using namespace clienttest;

TEST_F(ClientTest, DownloadFillsTableAndDataAndKeepsTheKeyWithItsList) {
    const auto board = ServerBoard();
    LoopbackServer list(Answer(256, ListReply(-77, board)));
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", list.port(), "/hs/")));
    client::HighscoreClient client = MakeClient(directory.port());
    EXPECT_EQ(client.Start(), ButtonState::DownloadReady);
    EXPECT_EQ(client.Download(), ButtonState::DownloadReady);

    const std::vector<std::string> expected = {status::kSocketCreated, status::kConnected, status::kSocketCreated,
                                               status::kConnected,
                                               std::string(status::kDownloaded) + net::WriteNumber(board.back().score)};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(motds, std::vector<std::string>{"Welcome back, pilots"});
    const client::ClientState& state = client.State();
    EXPECT_EQ(state.ServerPath, "/hs/");
    EXPECT_EQ(state.ServerEndpoint.host, "127.0.0.1");
    EXPECT_EQ(state.ServerEndpoint.port, list.port());
    EXPECT_EQ(state.HighscoreTable, AsTable(board));
    EXPECT_EQ(scores::LoadHighscoreFile("data"), AsTable(board));
    EXPECT_EQ(KeptOnDisk(), (client::KeptState{-77, now, ButtonState::DownloadReady, board}));

    ASSERT_TRUE(directory.waitForConnections(1));
    ASSERT_TRUE(list.waitForConnections(1));
    EXPECT_EQ(directory.received().at(0), Padded("GET /trevanik/server2.html HTTP/1.0\n\n", 256));
    EXPECT_EQ(list.received().at(0), Padded("GET /hs/highscore2.php?action=get HTTP/1.0\n\n", 256));
}

TEST_F(ClientTest, ListInTwoPartsIsReadWhole) {
    const std::string whole = ListReply(5, ServerBoard());
    LoopbackServer list(
        ConnectionScript().read(256, 2s).send(whole.substr(0, 700)).pause(200ms).send(whole.substr(700)));
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", list.port(), "/")));
    client::HighscoreClient client = MakeClient(directory.port());
    client.Start();
    client.Download();
    EXPECT_EQ(client.State().HighscoreTable, AsTable(ServerBoard()));
    EXPECT_EQ(client.State().Kept.UploadKey, 5);
}

// Downloads that do not take a list leave table, "data", key, kept state and buttons alone; the
// shown line says why.
TEST_F(ClientTest, FailedDownloadsChangeNothing) {
    struct Case {
        const char* what;
        std::function<ConnectionScript()> listScript;
        std::string lastStatus;
    };
    const auto board = ServerBoard();
    const std::string whole = ListReply(31, board);
    const Case cases[] = {
        {"close without data", [] { return ConnectionScript().read(256, 2s); }, status::kNoData},
        {"no start marker", [] { return Answer(256, "HTTP/1.0 404 Not Found\r\n\r\nnothing here"); }, status::kNoData},
        {"zero byte before the marker",
         [&] {
             return Answer(256, std::string("HTTP/1.0 200 OK\r\n\0", 18) + net::FormatHighscoreList(1, 210, board));
         },
         status::kNoData},
        // The key of a list this launcher does not take would go with rows it never kept.
        {"other version", [&] { return Answer(256, net::FormatHighscoreList(31, 211, board)); },
         std::string(status::kNewVersion) + "http://game.example/get"},
        {"server never answers", [] { return ConnectionScript().read(256, 2s).staySilent(); },
         status::kReceiveTimedOut},
        // Cut short after the start marker: whatever arrived is no list, and its key no key.
        {"list, then silence", [&] { return ConnectionScript().read(256, 2s).send(whole.substr(0, 400)).staySilent(); },
         status::kReceiveTimedOut},
        {"list, then reset", [&] { return ConnectionScript().read(256, 2s).send(whole.substr(0, 400)).reset(); },
         status::kConnectionReset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shown.clear();
        LoopbackServer list(c.listScript());
        LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", list.port(), "/")));
        client::HighscoreClient client = MakeClient(directory.port());
        client.Start();
        EXPECT_EQ(client.Download(), ButtonState::DownloadReady);
        EXPECT_EQ(LastStatus(), c.lastStatus);
        EXPECT_EQ(client.State().Kept.UploadKey, 0);
        EXPECT_EQ(client.State().HighscoreTable, scores::DefaultHighscoreTable());
        EXPECT_FALSE(std::filesystem::exists("data"));
        EXPECT_FALSE(std::filesystem::exists(client::kKeptStateFileName));
    }
}

TEST_F(ClientTest, FailedDirectoryFetchSendsTheListRequestToTheDirectoryHost) {
    const std::uint16_t refused = testsupport::UnusedLoopbackPort();
    client::HighscoreClient client = MakeClient(refused);
    client.Start();
    client.Download();
    const std::vector<std::string> expected = {status::kSocketCreated, status::kConnectFailed, status::kSocketCreated,
                                               status::kConnectFailed};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(client.State().ServerEndpoint.host, "127.0.0.1");
    EXPECT_EQ(client.State().ServerEndpoint.port, refused);
    EXPECT_EQ(client.State().ServerPath, "");
    EXPECT_EQ(client.State().HighscoreTable, scores::DefaultHighscoreTable());
}

// A directory answer that never came whole says nothing about the server: the list request goes
// to the directory host with an empty path, as after a failed connection, and the player reads
// the real cause rather than a look-up failure of an empty host.
TEST_F(ClientTest, DirectoryExchangeThatDidNotCompleteCountsAsAFailedFetch) {
    struct Case {
        const char* what;
        std::function<ConnectionScript()> script;
        std::string cause; // a line the player must have seen
        std::string last;  // what the list request, which meets the same server, ends with
    };
    const Case cases[] = {
        {"closes without a word", [] { return ConnectionScript().read(256, 2s); }, status::kConnected, status::kNoData},
        {"never answers", [] { return ConnectionScript().read(256, 2s).staySilent(); }, status::kReceiveTimedOut,
         status::kReceiveTimedOut},
        {"answers part, then silence",
         [] { return ConnectionScript().read(256, 2s).send("HTTP/1.0 200 OK\r\n\r\nserver:10.9.9.9\n").staySilent(); },
         status::kReceiveTimedOut, status::kReceiveTimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shown.clear();
        motds.clear();
        LoopbackServer directory(c.script());
        client::HighscoreClient client = MakeClient(directory.port());
        client.Start();
        client.Download();
        EXPECT_EQ(client.State().ServerEndpoint.host, "127.0.0.1");
        EXPECT_EQ(client.State().ServerEndpoint.port, directory.port());
        EXPECT_EQ(client.State().ServerPath, "");
        EXPECT_TRUE(motds.empty());
        EXPECT_TRUE(Saw(c.cause));
        EXPECT_FALSE(Saw(status::kHostNotFound));
        // The list request then met the same server, which has no list for it.
        EXPECT_EQ(LastStatus(), c.last);
        EXPECT_EQ(client.State().HighscoreTable, scores::DefaultHighscoreTable());
    }
}

TEST_F(ClientTest, ListRequestGoesToTheDirectoryHostAfterAnEmptyDirectoryAnswer) {
    LoopbackServer directory(ConnectionScript().read(256, 2s));
    client::HighscoreClient client = MakeClient(directory.port());
    client.Start();
    client.Download();
    ASSERT_TRUE(directory.waitForConnections(2));
    EXPECT_EQ(directory.received().at(1), Padded("GET highscore2.php?action=get HTTP/1.0\n\n", 256));
    EXPECT_EQ(LastStatus(), status::kNoData);
}

TEST_F(ClientTest, RequestThatExactlyFillsItsBlockGoesOut) {
    const std::string path = "/" + std::string(214, 'p') + "/";
    const std::string request = "GET " + path + "highscore2.php?action=get HTTP/1.0\n\n";
    ASSERT_EQ(request.size(), 256u);
    LoopbackServer list(Answer(256, net::FormatHighscoreList(3, 210, ServerBoard())));
    LoopbackServer directory(
        Answer(256, "server:127.0.0.1\nport:" + std::to_string(list.port()) + "\npath:" + path + "\nmotd:hi;"));
    client::HighscoreClient client = MakeClient(directory.port());
    client.Start();
    client.Download();
    EXPECT_EQ(LastStatus(), std::string(status::kDownloaded) + net::WriteNumber(ServerBoard().back().score));
    ASSERT_TRUE(list.waitForConnections(1));
    EXPECT_EQ(list.received().at(0), request);
    EXPECT_EQ(client.State().WorkBuffer, request);
}

TEST_F(ClientTest, UnresolvableServerFromTheDirectory) {
    // A name the resolver refuses without asking any server: no query leaves the machine.
    LoopbackServer directory(Answer(256, DirectoryDocument("an..empty.label.invalid", 80, "/")));
    client::HighscoreClient client = MakeClient(directory.port());
    client.Start();
    client.Download();
    const std::vector<std::string> expected = {status::kSocketCreated, status::kConnected, status::kSocketCreated,
                                               status::kLookingUpHost, status::kHostNotFound};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(client.State().ServerEndpoint.host, "an..empty.label.invalid");
}

// A path from the directory that would break the request line, or overflow the block, is
// refused before anything is sent.
TEST_F(ClientTest, DirectoryPathThatWouldBreakTheRequestIsRefused) {
    struct Case {
        std::string path;
        std::string shown;
    };
    const Case cases[] = {
        {"/a b/", status::kUnsafeRequest},
        {std::string("/x HTTP/1.0\rHost: evil\r/"), status::kUnsafeRequest},
        {"/" + std::string(230, 'p') + "/", status::kRequestTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LoopbackServer list(Answer(256, net::FormatHighscoreList(1, 210, ServerBoard())), 3s);
        // The directory text carries the path raw; only its one-character separators are cut.
        LoopbackServer directory(
            Answer(256, "server:127.0.0.1\nport:" + std::to_string(list.port()) + "\npath:" + c.path + "\nmotd:hi;"));
        client::HighscoreClient client = MakeClient(directory.port());
        client.Start();
        client.Download();
        EXPECT_EQ(client.State().ServerPath, c.path);
        EXPECT_EQ(LastStatus(), c.shown);
        EXPECT_FALSE(list.waitForConnections(1, 200ms));
        EXPECT_EQ(client.State().HighscoreTable, scores::DefaultHighscoreTable());
    }
}

TEST_F(ClientTest, ListThatCannotBeSavedIsNotKeptNorItsKey) {
    // A folder named "data" cannot be replaced by a file.
    std::filesystem::create_directory("data");
    std::filesystem::create_directory("data/keep");
    LoopbackServer list(Answer(256, net::FormatHighscoreList(9, 210, ServerBoard())));
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", list.port(), "/")));
    client::HighscoreClient client = MakeClient(directory.port());
    client.Start();
    client.Download();
    EXPECT_EQ(LastStatus(), status::kSaveFailed);
    EXPECT_EQ(client.State().HighscoreTable, scores::DefaultHighscoreTable());
    EXPECT_EQ(client.State().Kept.UploadKey, 0);
    EXPECT_FALSE(KeptOnDisk());
    EXPECT_TRUE(std::filesystem::is_directory("data/keep"));
}

} // namespace
