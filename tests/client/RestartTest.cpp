// What the client remembers between runs, and the games it did not see: a pending upload and
// its key, a game played while the launcher was closed or killed, a state kept by an older
// launcher.
#include "ClientFixture.h"

#ifndef _WIN32
#include "support/AsPlayer.h"

#include <sys/stat.h>
#endif

namespace {

using namespace clienttest;

// A state file of the first form, as launchers before the kept list wrote it.
void KeepFirstForm(std::int32_t key, bool pending) {
    std::ofstream(client::kKeptStateFileName, std::ios::binary)
        << "VariziRurodaza upload state 1\nkey " << key << "\nissued 1765000000\npending " << (pending ? 1 : 0) << "\n";
}

TEST_F(ClientTest, QuitBetweenGameAndUploadKeepsThePendingUploadAndItsKey) {
    {
        LoopbackServer list(Answer(256, net::FormatHighscoreList(-77, 210, ServerBoard())));
        LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", list.port(), "/")));
        client::HighscoreClient client = MakeClient(directory.port());
        client.Start();
        client.Download();
        game = RaiseTop();
        EXPECT_EQ(client.Play(), ButtonState::UploadPending); // then the player quits
    }
    EXPECT_EQ(KeptOnDisk(), (client::KeptState{-77, now, ButtonState::UploadPending, ServerBoard()}));

    scores::HighscoreTable played = AsTable(ServerBoard());
    played[99].Score += 1000;
    LoopbackServer script(Answer(2560, "HTTP/1.0 200 OK\r\n\r\n"));
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/")));
    {
        shown.clear();
        client::HighscoreClient client = MakeClient(directory.port());
        EXPECT_EQ(client.Start(), ButtonState::UploadPending);
        EXPECT_EQ(shown, std::vector<std::string>{status::kNewHighscore});
        EXPECT_EQ(client.State().Kept.UploadKey, -77);
        EXPECT_EQ(client.Upload(), ButtonState::DownloadReady);
    }
    ASSERT_TRUE(script.waitForConnections(1));
    EXPECT_EQ(script.received().at(0), Padded(net::UploadRequest("/", -77, played), 2560));
    EXPECT_EQ(KeptOnDisk(), (client::KeptState{-77, now, ButtonState::DownloadReady, net::ListRows(played)}));

    // Uploaded: the next start is an ordinary one, with the key still at hand.
    shown.clear();
    client::HighscoreClient client = MakeClient(directory.port());
    EXPECT_EQ(client.Start(), ButtonState::DownloadReady);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(client.State().Kept.UploadKey, -77);
}

// A damaged state is a first start: nothing pending, key 0, and the board has seen the default
// table of "data" (so a "data" of other scores is offered for upload).
TEST_F(ClientTest, DamagedStateFileMeansAFirstStart) {
    const std::string damaged[] = {
        "VariziRurodaza upload state 1\nkey -77\nissued 1765900000\npending 2\n",
        "VariziRurodaza upload state 1\nkey -77\nissued 1765900000\n", // cut short
        "VariziRurodaza upload state 1\r\nkey -77\r\nissued 1765900000\r\npending 1\r\n",
        "VariziRurodaza upload state 2\nkey -77\nissued 1765900000\nupload pending\nexchanged ABC,0\n",
        std::string("\0\0\0\0\xff\xfe", 6),
        "VariziRurodaza upload state 2\nkey 1\nissued 1\nupload none\n" + std::string(5000, '#'),
    };
    for (const std::string& content : damaged) {
        SCOPED_TRACE(content.substr(0, 80));
        std::ofstream(client::kKeptStateFileName, std::ios::binary) << content;
        for (const bool otherScores : {false, true}) {
            scores::HighscoreTable data = scores::DefaultHighscoreTable();
            data[99].Score += otherScores ? 1000 : 0;
            ASSERT_TRUE(scores::SaveHighscoreFile("data", data));
            client::HighscoreClient client = MakeClient(testsupport::UnusedLoopbackPort());
            EXPECT_EQ(client.Start(), otherScores ? ButtonState::UploadPending : ButtonState::DownloadReady);
            EXPECT_EQ(client.State().Kept.UploadKey, 0);
            std::ofstream(client::kKeptStateFileName, std::ios::binary) << content;
        }
    }
    // Something that cannot be read as a file at all.
    std::filesystem::remove(client::kKeptStateFileName);
    std::filesystem::remove("data");
    std::filesystem::create_directory(client::kKeptStateFileName);
    client::HighscoreClient client = MakeClient(testsupport::UnusedLoopbackPort());
    EXPECT_EQ(client.Start(), ButtonState::DownloadReady);
    EXPECT_EQ(client.State().Kept.UploadKey, 0);
}

// The game started on its own, with the launcher closed: the next start offers the new score for
// upload instead of a Download that would overwrite it.
TEST_F(ClientTest, GamePlayedWhileTheLauncherWasClosedIsOfferedAtTheNextStart) {
    {
        LoopbackServer list(Answer(256, ListReply(8, ServerBoard())));
        LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", list.port(), "/")));
        client::HighscoreClient client = MakeClient(directory.port());
        client.Start();
        ASSERT_EQ(client.Download(), ButtonState::DownloadReady);
    }
    // Letters alone are no new score.
    GameThat([](scores::HighscoreTable& t) { t[5].Letter1 = 'Q'; })();
    shown.clear();
    EXPECT_EQ(MakeClient(testsupport::UnusedLoopbackPort()).Start(), ButtonState::DownloadReady);
    EXPECT_TRUE(shown.empty());

    RaiseTop()();
    client::HighscoreClient client = MakeClient(testsupport::UnusedLoopbackPort());
    EXPECT_EQ(client.Start(), ButtonState::UploadPending);
    EXPECT_EQ(shown, std::vector<std::string>{status::kNewHighscore});
    EXPECT_EQ(KeptOnDisk()->buttons, ButtonState::UploadPending);
    EXPECT_EQ(KeptOnDisk()->exchanged, ServerBoard());
}

// Killed during a game: the state saved before the game still says what "data" held before it,
// even when an older launcher's state (which kept no list) was all there was.
TEST_F(ClientTest, LauncherKilledDuringAGameStillNoticesItsScore) {
    ASSERT_TRUE(scores::SaveHighscoreFile("data", AsTable(ServerBoard())));
    KeepFirstForm(8, false);
    {
        client::HighscoreClient client = MakeClient(testsupport::UnusedLoopbackPort());
        ASSERT_EQ(client.Start(), ButtonState::DownloadReady);
        std::string leftOnDisk;
        game = [&] {
            RaiseTop()();
            leftOnDisk = FileText(client::kKeptStateFileName); // the launcher dies here
        };
        client.Play();
        std::ofstream(client::kKeptStateFileName, std::ios::binary) << leftOnDisk;
    }
    client::HighscoreClient client = MakeClient(testsupport::UnusedLoopbackPort());
    EXPECT_EQ(client.Start(), ButtonState::UploadPending);
    EXPECT_EQ(client.State().Kept.UploadKey, 8);
    EXPECT_EQ(client.State().Kept.exchanged, ServerBoard());
}

// Played on its own while the window is open: Download looks at "data" first and offers the
// upload instead, without asking any server.
TEST_F(ClientTest, GameStartedOnItsOwnWhileTheLauncherIsOpenStopsTheDownload) {
    LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", testsupport::UnusedLoopbackPort(), "/")), 2s);
    client::HighscoreClient client = MakeClient(directory.port());
    ASSERT_EQ(client.Start(), ButtonState::DownloadReady);
    RaiseTop()();
    EXPECT_EQ(client.Download(), ButtonState::UploadPending);
    EXPECT_EQ(LastStatus(), status::kNewHighscore);
    EXPECT_FALSE(directory.waitForConnections(1, 200ms));
    scores::HighscoreTable played = scores::DefaultHighscoreTable();
    played[99].Score += 1000;
    EXPECT_EQ(scores::LoadHighscoreFile("data"), played);
    EXPECT_EQ(KeptOnDisk()->buttons, ButtonState::UploadPending);
}

// A pending upload kept by an older launcher (no list kept): its old key is tried; a success
// keeps the list from then on, a refusal is not guessed around but offers Download.
TEST_F(ClientTest, PendingUploadOfAnOlderLauncherTriesItsOldKey) {
    scores::HighscoreTable played = AsTable(ServerBoard());
    played[99].Score += 1000;
    struct Case {
        const char* what;
        std::string answer;
        ButtonState after;
        std::optional<std::vector<net::ListEntry>> exchanged;
    };
    const Case cases[] = {
        {"taken", "HTTP/1.0 200 OK\r\n\r\n", ButtonState::DownloadReady, net::ListRows(played)},
        {"refused", "HTTP/1.0 403 Forbidden\r\n\r\n", ButtonState::UploadRefused, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(scores::SaveHighscoreFile("data", played));
        KeepFirstForm(-5, true);
        LoopbackServer script(Answer(2560, c.answer));
        LoopbackServer directory(Answer(256, DirectoryDocument("127.0.0.1", script.port(), "/")));
        client::HighscoreClient client = MakeClient(directory.port());
        ASSERT_EQ(client.Start(), ButtonState::UploadPending);
        EXPECT_EQ(client.Upload(), c.after);
        script.stop();
        ASSERT_TRUE(script.waitForConnections(1));
        EXPECT_EQ(script.received(), std::vector<std::string>{Padded(net::UploadRequest("/", -5, played), 2560)});
        ASSERT_TRUE(KeptOnDisk());
        EXPECT_EQ(KeptOnDisk()->buttons, c.after);
        EXPECT_EQ(KeptOnDisk()->exchanged, c.exchanged);
    }
}

// Permission bits and a second user are POSIX's; on Windows the atomic save's own tests make the
// folder refuse new files.
#ifndef _WIN32
TEST_F(ClientTest, FolderThatTakesNoNewFileStillRunsAndStillNoticesTheScore) {
    ASSERT_TRUE(scores::SaveHighscoreFile("data", scores::DefaultHighscoreTable()));
    ASSERT_EQ(::chmod("data", 0666), 0);
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
    game = RaiseTop();

    EXPECT_TRUE(testsupport::RunAsPlayer([&] {
        {
            client::HighscoreClient client = MakeClient(testsupport::UnusedLoopbackPort());
            client.Start();
            EXPECT_EQ(client.Play(), ButtonState::UploadPending);
        }
        // Nothing could be kept; the score differs from the table every folder starts from.
        client::HighscoreClient client = MakeClient(testsupport::UnusedLoopbackPort());
        EXPECT_EQ(client.Start(), ButtonState::UploadPending);
    }));
    ::chmod(folder.Path().c_str(), 0700);
    EXPECT_FALSE(std::filesystem::exists(client::kKeptStateFileName));
    EXPECT_EQ(scores::LoadHighscoreFile("data")->at(99).Score, 99 + 1000);
}
#endif

} // namespace
