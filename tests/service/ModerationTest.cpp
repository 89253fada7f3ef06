#include "ServiceTestSupport.h"

#include "service/board/Moderation.h"

#include <gtest/gtest.h>

#include <sstream>

namespace service::test {
namespace {

class ModerationTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<Highscores> storage;
    std::ostringstream out, err;

    void SetUp() override {
        storage = OpenSqliteBoard((dir.Path() / "h.sqlite").string());
        ASSERT_TRUE(storage);
        const auto issued = storage->IssueList("192.0.2.7", 1'700'000'000, [] { return 5; });
        ASSERT_TRUE(issued);
        ASSERT_EQ(storage
                      ->ApplySave(5, Swap(issued->board->entries, {{"ABC", 0}}, {{"B\"\x01", 800}}), "192.0.2.7",
                                  1'700'000'010)
                      .status,
                  SaveStatus::Saved);
    }

    Moderator moderator{"alice", "", 1'700'003'600};

    int Run(std::vector<std::string> command) { return RunModeration(command, *storage, moderator, out, err); }
};

TEST_F(ModerationTest, BoardListsRanksWithNamesMadePrintable) {
    EXPECT_EQ(Run({"board"}), 0);
    const auto text = out.str();
    EXPECT_TRUE(text.starts_with("1 \"B\\x22\\x01\" 800\n2 \"ABC\" 99\n")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 100);
}

TEST_F(ModerationTest, RemoveTakesTheRankOffTheBoard) {
    EXPECT_EQ(Run({"remove", "1"}), 0);
    EXPECT_EQ(out.str(), "removed rank 1: \"B\\x22\\x01\" 800 (action 1)\n");
    EXPECT_EQ(P(RowsOf(*storage->Board()).front()), P({"ABC", 99}));
}

TEST_F(ModerationTest, RecentSavesShowTimeKeyClientAndEntries) {
    EXPECT_EQ(Run({"recent-saves", "1000"}), 0);
    EXPECT_EQ(out.str(), "2023-11-14T22:13:30Z save 1 key 5 from 192.0.2.7: 1 added \"B\\x22\\x01\" 800\n");
}

TEST_F(ModerationTest, BadCommandsChangeNothing) {
    const auto before = P(RowsOf(*storage->Board()));
    for (const auto& command : std::vector<std::vector<std::string>>{{"remove"},
                                                                     {"remove", "0"},
                                                                     {"remove", "x"},
                                                                     {"remove", "101"},
                                                                     {"recent-saves", "-1"},
                                                                     {"recent-saves", "0"},
                                                                     {"recent-saves", "1001"},
                                                                     {"recent-saves", "18446744073709551615"},
                                                                     {"drop"}}) {
        EXPECT_EQ(Run(command), 2) << command[0];
    }
    EXPECT_FALSE(err.str().empty());
    EXPECT_EQ(P(RowsOf(*storage->Board())), before);
}

} // namespace
} // namespace service::test
