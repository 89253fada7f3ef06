/*
 * Checks the points for a hit, the shape of the target and the course of a round, then follows a
 * result into the saved table. The first three tests work in memory only. The last one looks for a
 * real file, "data", so it runs in a temporary working folder.
 */
#include "game/GameRules.h"
#include "game/ResultRecording.h"

#include "scores/HighscoreFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

TEST(GameRules, QuickerHitsScoreMoreButNeverBelowTheFloor) {
    // A point is lost for each full 10 ms: 455 ms gives 100 - 45 = 55, and from 900 ms on the
    // floor of 10 holds.
    const struct {
        long long msShown;
        int points;
    } cases[] = {{0, 100}, {9, 100}, {10, 99}, {455, 55}, {899, 11}, {900, 10}, {5000, 10}};
    for (const auto& c : cases)
        EXPECT_EQ(vornask::PointsForHit(c.msShown), c.points) << c.msShown << " ms";
}

TEST(GameRules, TargetIsADiscOfItsRadius) {
    EXPECT_TRUE(vornask::HitsTarget(0, 0));
    EXPECT_TRUE(vornask::HitsTarget(vornask::kTargetRadius, 0));
    EXPECT_FALSE(vornask::HitsTarget(vornask::kTargetRadius, 1));
    // 19 both ways is about 26.9 from the centre, so it must lie outside the radius.
    EXPECT_FALSE(vornask::HitsTarget(-19, -19));
}

TEST(GameRules, RoundCountsHitsUntilItsMinuteIsOver) {
    vornask::Round round;
    round.Hit(0);
    EXPECT_EQ(round.Score(), 0) << "no round running yet";
    round.Start();
    round.Hit(0);
    round.Hit(455);
    // One tick fewer than the round has seconds, so the next tick must be the one that ends it.
    for (int second = 1; second < vornask::kRoundSeconds; ++second)
        ASSERT_FALSE(round.Tick());
    EXPECT_TRUE(round.Tick());
    round.Hit(0);
    // 100 for the hit at 0 ms and 55 for the one at 455 ms; the hits before the start and after
    // the end add nothing.
    EXPECT_EQ(round.Score(), 155);
    EXPECT_FALSE(round.Running());
}

TEST(ResultRecording, GoodResultIsSavedToDataAndAPoorOneIsNot) {
    // Must come first and live to the end of the test, because "data" is a relative path.
    const testsupport::TempWorkingFolder folder;
    EXPECT_FALSE(vornask::EntersTable(0)) << "a result must beat the lowest entry, 0 in the default table";
    EXPECT_FALSE(vornask::RecordResult(0, "LOW").place.has_value());
    EXPECT_FALSE(std::filesystem::exists("data"));

    ASSERT_TRUE(vornask::EntersTable(5000));
    const vornask::Recording recording = vornask::RecordResult(5000, "ACE");
    ASSERT_TRUE(recording.saved);
    ASSERT_EQ(recording.place, scores::kTopEntryIndex);
    const auto saved = scores::LoadHighscoreFile("data");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved)[scores::kTopEntryIndex].Score, 5000);
    EXPECT_EQ(scores::EntryName((*saved)[scores::kTopEntryIndex]), "ACE");
}

} // namespace
