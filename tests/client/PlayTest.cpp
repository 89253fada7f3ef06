// Start and Play: the table the client holds, the snapshot a game is judged against, and the
// state saved around a game.
#include "ClientFixture.h"

namespace {

using namespace clienttest;

TEST_F(ClientTest, FirstStartHoldsTheDefaultTableAndNoKey) {
    client::HighscoreClient client = MakeClient(testsupport::UnusedLoopbackPort());
    EXPECT_EQ(client.Start(), ButtonState::DownloadReady);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(client.State().HighscoreTable, scores::DefaultHighscoreTable());
    EXPECT_EQ(client.State().Kept.UploadKey, 0);
    EXPECT_EQ(client.State().ServerPath, "");
    // Reading a missing "data" must not create one.
    EXPECT_FALSE(std::filesystem::exists("data"));
}

TEST_F(ClientTest, PlayJudgesDataAgainstTheTableHeldBeforeTheGame) {
    client::HighscoreClient client = MakeClient(testsupport::UnusedLoopbackPort());
    client.Start();
    game = RaiseTop();
    EXPECT_EQ(client.Play(), ButtonState::UploadPending);
    scores::HighscoreTable played = scores::DefaultHighscoreTable();
    played[99].Score += 1000;
    EXPECT_EQ(client.State().HighscoreSnapshot, scores::DefaultHighscoreTable());
    EXPECT_EQ(client.State().HighscoreTable, played);
    EXPECT_EQ(shown, (std::vector<std::string>{status::kNoHighscore, status::kNewHighscore}));
    EXPECT_EQ(KeptOnDisk()->buttons, ButtonState::UploadPending);

    // A game without a new score leaves the upload pending.
    shown.clear();
    game = GameThat([](scores::HighscoreTable& t) { t[3].Letter1 = 'Z'; });
    EXPECT_EQ(client.Play(), ButtonState::UploadPending);
    EXPECT_EQ(shown, std::vector<std::string>{status::kNoHighscore});
    EXPECT_EQ(client.State().HighscoreSnapshot, played);
}

TEST_F(ClientTest, NewScoreAfterALastingRefusalKeepsDownloadOnOffer) {
    const client::KeptState refused{11, now, ButtonState::UploadRefused,
                                    net::ListRows(scores::DefaultHighscoreTable())};
    std::ofstream(client::kKeptStateFileName, std::ios::binary) << client::EncodeKeptState(refused);
    client::HighscoreClient client = MakeClient(testsupport::UnusedLoopbackPort());
    EXPECT_EQ(client.Start(), ButtonState::UploadRefused);
    game = RaiseTop();
    EXPECT_EQ(client.Play(), ButtonState::UploadRefused);
    EXPECT_EQ(LastStatus(), status::kNewHighscore);
}

} // namespace
