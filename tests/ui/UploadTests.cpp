// Uploads on the in-memory window against scripted loopback servers.
#include "NetworkFixture.h"

namespace {

using namespace networktest;

// Drives the launcher dialog through a game and an upload, with scripted loopback servers at the
// other end. The directory server answers with a document that names a host, port and path, and
// the dialog sends its 2560-byte upload block there. PlayThenUpload returns what the window
// showed, which the tests compare with the script's answer, the bytes received or the kept upload
// state. A script server has to exist before the directory server, because its port goes into the
// directory's document.
TEST_F(UploadTest, SendsKeyAndTheFilesEntriesThenReturnsToDownloadReady) {
    LoopbackServer script(ConnectionScript().read(2560, 2s).send("HTTP/1.0 200 OK\r\n\r\nthanks"));
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/hs/")));
    CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
    const Seen seen = PlayThenUpload(dialog);

    EXPECT_EQ(seen.history.back(), kUploaded);
    EXPECT_FALSE(seen.uploadEnabled);
    EXPECT_TRUE(seen.downloadEnabled);
    ASSERT_TRUE(script.waitForConnections(1));
    // A default entry's score equals its index, as "ABC,0,ABC,1," below shows, so raising entry 99
    // by 1000 gives the 99 + 1000 = 1099 at the end of the request.
    scores::HighscoreTable expected = scores::DefaultHighscoreTable();
    expected[99].Score += 1000;
    const std::string request = script.received().at(0);
    EXPECT_EQ(request, Padded(net::UploadRequest("/hs/", 0, expected), 2560));
    // The check above builds its expectation with UploadRequest itself; these two literals pin the
    // text independently of it.
    EXPECT_NE(request.find("?action=save&key=0&scores=ABC,0,ABC,1,"), std::string::npos);
    EXPECT_NE(request.find("ABC,1099 HTTP/1.0\n\n"), std::string::npos);
}

// What the highscore script answers decides whether the scores count as uploaded.
TEST_F(UploadTest, ReplyDecidesStatusLineAndButtons) {
    const std::string kRefused = "**ERROR** Upload Refused By Server (";
    const std::string kTimedOut = "**ERROR** Server Did Not Answer In Time";
    const std::string kSendFailed = "**ERROR** Could Not Send Highscores - try UPLOAD again";
    struct Case {
        const char* what;
        std::function<ConnectionScript()> script;
        std::string status;
        bool stillPending;
    };
    // The inner lambda copies the reply, because the parameter is gone by the time the loop calls
    // it.
    const auto answer = [](std::string reply) { return [reply] { return Answer(2560, reply); }; };
    // Only a status line can refuse: the 403 inside bare text is not taken for a code. A
    // connection closed without an answer counts as uploaded, while silence runs into the timeout
    // and leaves the upload pending.
    const Case cases[] = {
        {"200", answer("HTTP/1.0 200 OK\r\n\r\nsaved 1"), kUploaded, false},
        {"204 over HTTP/1.1", answer("HTTP/1.1 204 No Content\r\n\r\n"), kUploaded, false},
        {"bare text", answer("thanks, 403 of them"), kUploaded, false},
        {"closed without answer", [] { return ConnectionScript().read(2560, 2s); }, kUploaded, false},
        {"403", answer("HTTP/1.0 403 Forbidden\r\n\r\nunknown key"), kRefused + "403)", true},
        {"400", answer("HTTP/1.1 400 Bad Request\r\n\r\n"), kRefused + "400)", true},
        {"429", answer("HTTP/1.0 429 Too Many Requests\r\n\r\n"), kRefused + "429)", true},
        {"500 without reason", answer("HTTP/1.0 500\r\n\r\n"), kRefused + "500)", true},
        {"503 bare line end", answer("HTTP/1.0 503 Busy\n\n"), kRefused + "503)", true},
        {"no answer in time", [] { return ConnectionScript().read(2560, 2s).staySilent(); }, kTimedOut, true},
        {"status line, then silence",
         [] { return ConnectionScript().read(2560, 2s).send("HTTP/1.0 200 OK\r\n").staySilent(); }, kTimedOut, true},
        {"dropped part-way through the block", [] { return ConnectionScript().read(1000, 2s).reset(); }, kSendFailed,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder, so the game file of the case before is removed first.
        std::filesystem::remove_all(folder.Path() / "vornask.exe");
        LoopbackServer script(c.script());
        LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/")));
        CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
        const Seen seen = PlayThenUpload(dialog);
        EXPECT_EQ(seen.history.back(), c.status);
        EXPECT_EQ(seen.uploadEnabled, c.stillPending);
        EXPECT_EQ(seen.downloadEnabled, !c.stillPending);
        // The state file must agree with the buttons, or a pending upload would be forgotten once
        // the window is gone.
        EXPECT_EQ(net::LoadUploadState(net::kUploadStateFileName).pending, c.stillPending);
    }
}

TEST_F(UploadTest, SendsDataAsItIsWhenUploadIsPressed) {
    LoopbackServer script(Answer(2560, "HTTP/1.0 200 OK\r\n\r\n"));
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/")));
    CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
    scores::HighscoreTable changed = scores::DefaultHighscoreTable();
    changed[99] = {424242, 'N', 'E', 'W'};
    // A negative score and a name with a zero byte in it must reach the request through the same
    // path as ordinary entries.
    changed[0] = {-5, 'L', 'O', 0};
    // A failed ASSERT_TRUE leaves only the lambda, not the test; the comparison of the request
    // below would then fail as well.
    const Seen seen = PlayThenUpload(dialog, [&] { ASSERT_TRUE(scores::SaveHighscoreFile("data", changed)); });

    EXPECT_EQ(seen.history.back(), kUploaded);
    ASSERT_TRUE(script.waitForConnections(1));
    // The request must hold the table saved by the callback, not the one the game left.
    EXPECT_EQ(script.received().at(0), Padded(net::UploadRequest("/", 0, changed), 2560));
}

TEST_F(UploadTest, FailedExchangeKeepsUploadPending) {
    // The directory answers normally but names a port nobody listens on, so it is the second
    // connection that fails.
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", testsupport::UnusedLoopbackPort(), "/")));
    CLauncherDialog dialog(nullptr, SettingsFor(directory.port()));
    const Seen seen = PlayThenUpload(dialog);
    EXPECT_EQ(seen.history.back(), kConnectFailed);
    EXPECT_TRUE(seen.uploadEnabled);
    EXPECT_FALSE(seen.downloadEnabled);
}

} // namespace
