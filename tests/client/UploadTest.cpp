// Upload: the request, what the highscore script's answer decides, and a key the service no
// longer knows replaced by a fresh one.
#include "ClientFixture.h"

namespace {

using namespace clienttest;

class UploadTest : public ClientTest {
protected:
    // Starts a client, plays `played` (a new best score by default) and presses Upload.
    ButtonState PlayThenUpload(client::HighscoreClient& client, std::function<void()> played = RaiseTop()) {
        client.Start();
        game = std::move(played);
        EXPECT_EQ(client.Play(), ButtonState::UploadPending);
        shown.clear();
        return client.Upload();
    }

    // Downloads `board` under `key` through a directory of its own.
    void DownloadFirst(std::int32_t key, const std::vector<net::ListEntry>& board) {
        LoopbackServer list(Answer(256, ListReply(key, board)));
        LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", list.port(), "/")));
        client::HighscoreClient client = MakeClient(directory.port());
        client.Start();
        ASSERT_EQ(client.Download(), ButtonState::DownloadReady);
        shown.clear();
    }
};

std::vector<net::ListEntry> Rows(const scores::HighscoreTable& table) {
    return net::ListRows(table);
}

TEST_F(UploadTest, SendsKeyAndTheFilesEntriesThenReturnsToDownloadReady) {
    LoopbackServer script(Answer(2560, "HTTP/1.0 200 OK\r\n\r\nthanks"));
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/hs/")));
    client::HighscoreClient client = MakeClient(directory.port());
    EXPECT_EQ(PlayThenUpload(client), ButtonState::DownloadReady);

    EXPECT_EQ(LastStatus(), status::kUploaded);
    ASSERT_TRUE(script.waitForConnections(1));
    scores::HighscoreTable expected = scores::DefaultHighscoreTable();
    expected[99].Score += 1000;
    const std::string request = script.received().at(0);
    EXPECT_EQ(request, Padded(net::UploadRequest("/hs/", 0, expected), 2560));
    EXPECT_NE(request.find("?action=save&key=0&scores=ABC,0,ABC,1,"), std::string::npos);
    EXPECT_NE(request.find("ABC,1099 HTTP/1.0\n\n"), std::string::npos);
    // What went out is what the board has now seen of "data".
    EXPECT_EQ(KeptOnDisk(), (client::KeptState{0, 0, ButtonState::DownloadReady, Rows(expected)}));
}

// What the highscore script answers decides whether the scores count as uploaded.
TEST_F(UploadTest, ReplyDecidesStatusLineAndButtons) {
    struct Case {
        const char* what;
        std::function<std::vector<ConnectionScript>()> scripts;
        std::string shown;
        ButtonState after;
    };
    const auto answer = [](std::string reply) {
        return [reply] { return std::vector<ConnectionScript>{Answer(2560, reply)}; };
    };
    const auto play = [](ConnectionScript script) {
        return [script] { return std::vector<ConnectionScript>{script}; };
    };
    const std::string refused = status::kUploadRefused;
    const Case cases[] = {
        {"200", answer("HTTP/1.0 200 OK\r\n\r\nsaved 1"), status::kUploaded, ButtonState::DownloadReady},
        {"204 over HTTP/1.1", answer("HTTP/1.1 204 No Content\r\n\r\n"), status::kUploaded, ButtonState::DownloadReady},
        {"bare text", answer("thanks, 403 of them"), status::kUploaded, ButtonState::DownloadReady},
        {"closed without answer", play(ConnectionScript().read(2560, 2s)), status::kUploaded,
         ButtonState::DownloadReady},
        // A redirect is not the upload done, nor something the next press cannot cure.
        {"302", answer("HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n\r\n"), refused + "302)",
         ButtonState::UploadPending},
        {"429", answer("HTTP/1.0 429 Too Many Requests\r\n\r\n"), refused + "429)", ButtonState::UploadPending},
        {"500 without reason", answer("HTTP/1.0 500\r\n\r\n"), refused + "500)", ButtonState::UploadPending},
        {"503 bare line end", answer("HTTP/1.0 503 Busy\n\n"), refused + "503)", ButtonState::UploadPending},
        // The service will not take this list under any key: Download is offered beside Upload.
        {"400", answer("HTTP/1.1 400 Bad Request\r\n\r\n"), refused + "400)", ButtonState::UploadRefused},
        // Refused for its key, and the same server then hands out no list to rebase on.
        {"403, then no list",
         [] {
             return std::vector<ConnectionScript>{Answer(2560, "HTTP/1.0 403\n\nunknown key"),
                                                  Answer(256, "HTTP/1.0 403\n\nno list for you")};
         },
         refused + "403)", ButtonState::UploadPending},
        {"no answer in time", play(ConnectionScript().read(2560, 2s).staySilent()), status::kReceiveTimedOut,
         ButtonState::UploadPending},
        {"shown line, then silence", play(ConnectionScript().read(2560, 2s).send("HTTP/1.0 200 OK\r\n").staySilent()),
         status::kReceiveTimedOut, ButtonState::UploadPending},
        {"dropped part-way through the block", play(ConnectionScript().read(1000, 2s).reset()), status::kSendFailed,
         ButtonState::UploadPending},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove("data");
        std::filesystem::remove(client::kKeptStateFileName);
        LoopbackServer script(c.scripts());
        LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/")));
        client::HighscoreClient client = MakeClient(directory.port());
        EXPECT_EQ(PlayThenUpload(client), c.after);
        EXPECT_EQ(LastStatus(), c.shown);
        ASSERT_TRUE(KeptOnDisk());
        EXPECT_EQ(KeptOnDisk()->buttons, c.after);
    }
}

TEST_F(UploadTest, SendsDataAsItIsWhenUploadIsPressedWithCommasInNamesAsDots) {
    LoopbackServer script(Answer(2560, "HTTP/1.0 200 OK\r\n\r\n"));
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/")));
    client::HighscoreClient client = MakeClient(directory.port());
    scores::HighscoreTable changed = scores::DefaultHighscoreTable();
    changed[99] = {424242, 'N', 'E', 'W'};
    changed[0] = {-5, 'L', ',', 0};
    game = RaiseTop();
    client.Start();
    client.Play();
    ASSERT_TRUE(scores::SaveHighscoreFile("data", changed)); // after the game, before Upload
    EXPECT_EQ(client.Upload(), ButtonState::DownloadReady);

    EXPECT_EQ(LastStatus(), status::kUploaded);
    ASSERT_TRUE(script.waitForConnections(1));
    const std::string request = script.received().at(0);
    EXPECT_EQ(request, Padded(net::UploadRequest("/", 0, changed), 2560));
    // The service refuses a whole list over a comma in one name.
    EXPECT_NE(request.find("&scores=L.,-5,ABC,1,"), std::string::npos);
    EXPECT_NE(request.find(",NEW,424242 HTTP/1.0"), std::string::npos);
    // "data" keeps its comma, and the next start does not take the dot for a new score.
    EXPECT_EQ(scores::LoadHighscoreFile("data"), changed);
    client::HighscoreClient next = MakeClient(directory.port());
    EXPECT_EQ(next.Start(), ButtonState::DownloadReady);
}

TEST_F(UploadTest, FailedExchangeKeepsUploadPending) {
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", testsupport::UnusedLoopbackPort(), "/")));
    client::HighscoreClient client = MakeClient(directory.port());
    EXPECT_EQ(PlayThenUpload(client), ButtonState::UploadPending);
    EXPECT_EQ(LastStatus(), status::kConnectFailed);
}

// The service forgot the key (it expired, or was never handed out): a fresh key and list, the
// player's own new rows put on it where they rank, uploaded once.
TEST_F(UploadTest, RefusedKeyIsReplacedAndOnlyThePlayersNewRowsReachTheBoard) {
    const auto board = ServerBoard(); // rising, 1000 + 7k; the top is "Pv" 1693
    DownloadFirst(11, board);

    // Meanwhile a moderator removed rank 50 ("Py" 1350) and someone else scored 5000.
    std::vector<net::ListEntry> fresh = board;
    fresh.erase(fresh.begin() + 50);
    fresh.push_back({"ZZ", 5000});
    // The board gets the fresh list with the player's 2693 between 1693 and 5000; its lowest row
    // drops out. The removed row, which "data" still holds, stays removed.
    std::vector<net::ListEntry> expected(fresh.begin() + 1, fresh.end() - 1);
    expected.push_back({"Pv", 2693});
    expected.push_back({"ZZ", 5000});

    LoopbackServer script({Answer(2560, "HTTP/1.0 403 Forbidden\r\n\r\nunknown key"), Answer(256, ListReply(22, fresh)),
                           Answer(2560, "HTTP/1.0 200 OK\r\n\r\nsaved, 1 new entries")});
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/")));
    client::HighscoreClient client = MakeClient(directory.port());
    EXPECT_EQ(PlayThenUpload(client), ButtonState::DownloadReady);

    EXPECT_EQ(LastStatus(), status::kUploaded);
    ASSERT_TRUE(script.waitForConnections(3));
    const auto received = script.received();
    scores::HighscoreTable played = AsTable(board);
    played[99].Score += 1000;
    EXPECT_EQ(received.at(0), Padded(net::UploadRequest("/", 11, played), 2560));
    EXPECT_EQ(received.at(1), Padded("GET /highscore2.php?action=get HTTP/1.0\n\n", 256));
    EXPECT_EQ(received.at(2), Padded(net::UploadRequest("/", 22, AsTable(expected)), 2560));
    // The next game starts from the board the player now sees.
    EXPECT_EQ(scores::LoadHighscoreFile("data"), AsTable(expected));
    EXPECT_EQ(KeptOnDisk(), (client::KeptState{22, now, ButtonState::DownloadReady, expected}));
}

TEST_F(UploadTest, AfterAnUploadAndAnExpiredKeyOnlyTheNextGamesRowIsAdded) {
    const auto board = ServerBoard();
    DownloadFirst(11, board);
    std::vector<net::ListEntry> afterFirst(board.begin() + 1, board.end());
    afterFirst.push_back({"Pv", 2693});
    {
        LoopbackServer script(Answer(2560, "HTTP/1.0 200 OK\r\n\r\n"));
        LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/")));
        client::HighscoreClient client = MakeClient(directory.port());
        ASSERT_EQ(PlayThenUpload(client), ButtonState::DownloadReady);
    }
    // The board took the first upload; by the second game the key has expired. The first game's
    // row is on the board already and must not arrive twice.
    LoopbackServer script({Answer(2560, "HTTP/1.0 403 Forbidden\r\n\r\n"), Answer(256, ListReply(44, afterFirst)),
                           Answer(2560, "HTTP/1.0 200 OK\r\n\r\n")});
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/")));
    client::HighscoreClient client = MakeClient(directory.port());
    EXPECT_EQ(PlayThenUpload(client, GameThat([](scores::HighscoreTable& t) {
                                 t[40] = {3000, 'N', 'E', 'W'};
                             })),
              ButtonState::DownloadReady);

    std::vector<net::ListEntry> expected(afterFirst.begin() + 1, afterFirst.end());
    expected.push_back({"NEW", 3000});
    ASSERT_TRUE(script.waitForConnections(3));
    EXPECT_EQ(script.received().at(2), Padded(net::UploadRequest("/", 44, AsTable(expected)), 2560));
}

TEST_F(UploadTest, FirstGameBeforeAnyDownloadIsUploadedUnderAFreshKey) {
    const auto board = ServerBoard();
    LoopbackServer script({Answer(2560, "HTTP/1.0 403 Forbidden\r\n\r\n"), Answer(256, ListReply(33, board)),
                           Answer(2560, "HTTP/1.0 200 OK\r\n\r\n")});
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/")));
    client::HighscoreClient client = MakeClient(directory.port());
    EXPECT_EQ(PlayThenUpload(client), ButtonState::DownloadReady); // "ABC" 1099 on the default table

    // 1099 ranks between 1098 and 1105; the default table's other rows are not the player's.
    std::vector<net::ListEntry> expected(board.begin() + 1, board.begin() + 15);
    expected.push_back({"ABC", 1099});
    expected.insert(expected.end(), board.begin() + 15, board.end());
    ASSERT_TRUE(script.waitForConnections(3));
    EXPECT_NE(script.received().at(0).find("key=0&"), std::string::npos);
    EXPECT_EQ(script.received().at(2), Padded(net::UploadRequest("/", 33, AsTable(expected)), 2560));
}

// The rebased list is saved, with its key, before it goes out: when its answer never comes, the
// next press sends the very same request, which the service takes as a repeat.
TEST_F(UploadTest, RebasedUploadThatGetsNoAnswerIsRepeatedAsItWas) {
    const auto board = ServerBoard();
    DownloadFirst(11, board);
    std::string firstTry;
    {
        LoopbackServer script({Answer(2560, "HTTP/1.0 403 Forbidden\r\n\r\n"), Answer(256, ListReply(22, board)),
                               ConnectionScript().read(2560, 2s).staySilent()});
        LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/")));
        client::HighscoreClient client = MakeClient(directory.port());
        EXPECT_EQ(PlayThenUpload(client), ButtonState::UploadPending);
        EXPECT_EQ(LastStatus(), status::kReceiveTimedOut);
        script.stop();
        ASSERT_TRUE(script.waitForConnections(3));
        firstTry = script.received().at(2);
    }
    ASSERT_TRUE(KeptOnDisk());
    EXPECT_EQ(KeptOnDisk()->UploadKey, 22);
    EXPECT_EQ(KeptOnDisk()->buttons, ButtonState::UploadPending);

    LoopbackServer script(Answer(2560, "HTTP/1.0 200 OK\r\n\r\n"));
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/")));
    client::HighscoreClient client = MakeClient(directory.port());
    EXPECT_EQ(client.Start(), ButtonState::UploadPending);
    EXPECT_EQ(client.Upload(), ButtonState::DownloadReady);
    ASSERT_TRUE(script.waitForConnections(1));
    EXPECT_EQ(script.received().at(0), firstTry);
}

// When no fresh list can be had, nothing is rebased: "data", key and state stay, Upload stays.
TEST_F(UploadTest, RefusedKeyWithoutAFreshListKeepsEverything) {
    struct Case {
        const char* what;
        ConnectionScript listScript;
        std::string shown;
    };
    const std::string whole = ListReply(22, ServerBoard());
    const Case cases[] = {
        {"list cut short", ConnectionScript().read(256, 2s).send(whole.substr(0, 500)).staySilent(),
         status::kReceiveTimedOut},
        {"list reset", ConnectionScript().read(256, 2s).send(whole.substr(0, 500)).reset(), status::kConnectionReset},
        {"other version", Answer(256, net::FormatHighscoreList(22, 211, ServerBoard())),
         std::string(status::kUploadRefused) + "403)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove("data");
        std::filesystem::remove(client::kKeptStateFileName);
        DownloadFirst(11, ServerBoard());
        LoopbackServer script({Answer(2560, "HTTP/1.0 403 Forbidden\r\n\r\n"), c.listScript});
        LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/")));
        client::HighscoreClient client = MakeClient(directory.port());
        EXPECT_EQ(PlayThenUpload(client), ButtonState::UploadPending);
        EXPECT_EQ(LastStatus(), c.shown);
        scores::HighscoreTable played = AsTable(ServerBoard());
        played[99].Score += 1000;
        EXPECT_EQ(scores::LoadHighscoreFile("data"), played);
        EXPECT_EQ(KeptOnDisk(), (client::KeptState{11, now, ButtonState::UploadPending, ServerBoard()}));
    }
}

// A fresh key refused again is a refusal that lasts: Upload stays, Download is offered, and a
// Download first keeps the local list in "data.unsent" (then "data.unsent.2", ...).
TEST_F(UploadTest, LastingRefusalOffersADownloadThatKeepsTheLocalListFirst) {
    const auto board = ServerBoard();
    DownloadFirst(11, board);
    std::vector<net::ListEntry> rebased(board.begin() + 1, board.end());
    rebased.push_back({"Pv", 2693});
    {
        LoopbackServer script({Answer(2560, "HTTP/1.0 403 Forbidden\r\n\r\n"), Answer(256, ListReply(22, board)),
                               Answer(2560, "HTTP/1.0 403 Forbidden\r\n\r\n")});
        LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/")));
        client::HighscoreClient client = MakeClient(directory.port());
        EXPECT_EQ(PlayThenUpload(client), ButtonState::UploadRefused);
        EXPECT_EQ(LastStatus(), std::string(status::kUploadRefused) + "403)");
        ASSERT_TRUE(script.waitForConnections(3));
        EXPECT_EQ(script.received().size(), 3u); // once, not again and again
    }
    // Across a restart too.
    std::vector<net::ListEntry> next = board;
    next.back().score = 9999;
    for (const char* kept : {"data.unsent", "data.unsent.2"}) {
        SCOPED_TRACE(kept);
        LoopbackServer list(Answer(256, ListReply(55, next)));
        LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", list.port(), "/")));
        client::HighscoreClient client = MakeClient(directory.port());
        ASSERT_EQ(client.Start(), ButtonState::UploadRefused);
        EXPECT_EQ(shown.back(), status::kNewHighscore);
        const std::string before = FileText("data");
        EXPECT_EQ(client.Download(), ButtonState::DownloadReady);
        EXPECT_EQ(FileText(kept), before);
        EXPECT_EQ(scores::LoadHighscoreFile(kept), AsTable(rebased));
        EXPECT_EQ(scores::LoadHighscoreFile("data"), AsTable(next));
        EXPECT_EQ(KeptOnDisk(), (client::KeptState{55, now, ButtonState::DownloadReady, next}));
        // Back into the refused state for the second round.
        ASSERT_TRUE(scores::SaveHighscoreFile("data", AsTable(rebased)));
        client::KeptState refused = *KeptOnDisk();
        refused.buttons = ButtonState::UploadRefused;
        ASSERT_TRUE(std::ofstream(client::kKeptStateFileName, std::ios::binary) << client::EncodeKeptState(refused));
    }
}

TEST_F(UploadTest, RefusedDownloadThatCannotKeepTheLocalListChangesNothing) {
    client::KeptState refused{11, now, ButtonState::UploadRefused, ServerBoard()};
    ASSERT_TRUE(std::ofstream(client::kKeptStateFileName, std::ios::binary) << client::EncodeKeptState(refused));
    scores::HighscoreTable played = AsTable(ServerBoard());
    played[99].Score += 1000;
    ASSERT_TRUE(scores::SaveHighscoreFile("data", played));
    for (int n = 1; n <= 100; ++n)
        std::filesystem::create_directory(n == 1 ? std::string("data.unsent") : "data.unsent." + std::to_string(n));

    LoopbackServer list(Answer(256, ListReply(55, ServerBoard())), 2s);
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", list.port(), "/")), 2s);
    client::HighscoreClient client = MakeClient(directory.port());
    ASSERT_EQ(client.Start(), ButtonState::UploadRefused);
    EXPECT_EQ(client.Download(), ButtonState::UploadRefused);
    EXPECT_EQ(LastStatus(), status::kUnsentNotKept);
    EXPECT_FALSE(directory.waitForConnections(1, 200ms));
    EXPECT_EQ(scores::LoadHighscoreFile("data"), played);
}

} // namespace
