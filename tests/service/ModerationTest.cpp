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

// A day of moderation as the commands print it: a held save reviewed with its evidence and
// approved, a row hidden and restored, a flood from one address undone and brought back.
TEST_F(ModerationTest, EachCommandPrintsWhatItDidAndTheAuditLogKeepsIt) {
    auto rules = TestRules();
    rules.plausibility.scoreCeiling = 5000;
    storage.reset();
    storage = OpenSqliteBoard((dir.Path() / "h.sqlite").string(), rules);
    ASSERT_TRUE(storage);
    const auto issued = storage->IssueList("198.51.100.4", 1'700'000'100, [] { return 6; });
    ASSERT_TRUE(issued);
    // Over the ceiling, and a row above the lowest renamed.
    const auto upload = Swap(Played(issued->board->entries, {{"CHT", 9000}}), {{"ABC", 90}}, {{"ZZZ", 90}});
    ASSERT_EQ(storage->ApplySave(6, upload, "198.51.100.4", 1'700'000'200).status, SaveStatus::Saved);

    EXPECT_EQ(Run({"review"}), 0);
    EXPECT_EQ(out.str(), "save 2 at 2023-11-14T22:16:40Z (waiting 0h56m) from 198.51.100.4 key 6: "
                         "score-ceiling,changed-rows; held\n"
                         "  new rows: \"CHT\" 9000, \"ZZZ\" 90\n"
                         "  rows it was handed and dropped: \"ABC\" 90\n");
    out.str("");
    moderator.reason = "the player sent a replay";
    EXPECT_EQ(Run({"approve", "2"}), 0);
    EXPECT_EQ(out.str(), "approved save 2: 2 rows (action 1)\n"
                         "  row 102 \"CHT\" 9000 held -> shown\n"
                         "  row 103 \"ZZZ\" 90 held -> shown\n");
    moderator.reason = "";
    out.str("");
    EXPECT_EQ(Run({"review"}), 0);
    EXPECT_EQ(out.str(), "no save waits for review\n");

    out.str("");
    EXPECT_EQ(Run({"hide", "2"}), 0);
    EXPECT_EQ(out.str(), "hid rank 2: \"B\\x22\\x01\" 800 (action 2)\n");
    out.str("");
    EXPECT_EQ(Run({"hidden"}), 0);
    EXPECT_EQ(out.str(), "row 101 \"B\\x22\\x01\" 800 from save 1 key 5 from 192.0.2.7 at 2023-11-14T22:13:30Z\n");
    out.str("");
    EXPECT_EQ(Run({"restore", "101"}), 0);
    EXPECT_EQ(out.str(), "restored row 101: \"B\\x22\\x01\" 800 (action 3)\n");

    out.str("");
    EXPECT_EQ(Run({"undo", "--address", "198.51.100.4"}), 0);
    EXPECT_EQ(out.str(), "hid the rows of address 198.51.100.4: 2 rows (action 4)\n"
                         "  row 102 \"CHT\" 9000 shown -> hidden\n"
                         "  row 103 \"ZZZ\" 90 shown -> hidden\n");
    out.str("");
    EXPECT_EQ(Run({"restore", "--action", "4"}), 0);
    EXPECT_EQ(out.str(), "restored what was hidden by action 4: 2 rows (action 5)\n"
                         "  row 102 \"CHT\" 9000 hidden -> shown\n"
                         "  row 103 \"ZZZ\" 90 hidden -> shown\n");
    EXPECT_EQ(P(RowsOf(*storage->Board()).front()), P({"CHT", 9000}));

    out.str("");
    EXPECT_EQ(Run({"audit", "2"}), 0);
    EXPECT_EQ(out.str(), "action 5 at 2023-11-14T23:13:20Z by alice: restore-action action 4\n"
                         "  row 102 \"CHT\" 9000 hidden -> shown\n"
                         "  row 103 \"ZZZ\" 90 hidden -> shown\n"
                         "action 4 at 2023-11-14T23:13:20Z by alice: undo address 198.51.100.4\n"
                         "  row 102 \"CHT\" 9000 shown -> hidden\n"
                         "  row 103 \"ZZZ\" 90 shown -> hidden\n");
    out.str("");
    EXPECT_EQ(Run({"audit", "5"}), 0);
    EXPECT_NE(out.str().find("action 1 at 2023-11-14T23:13:20Z by alice: approve save 2 (reason: the player sent a "
                             "replay)\n"),
              std::string::npos)
        << out.str();
}

TEST_F(ModerationTest, RefusedActionsSayWhyAndChangeNothing) {
    const auto before = P(RowsOf(*storage->Board()));
    for (const auto& command : std::vector<std::vector<std::string>>{{"restore", "1"},
                                                                     {"restore", "--action", "9"},
                                                                     {"approve", "1"},
                                                                     {"reject", "--address", "10.9.9.9"},
                                                                     {"undo", "--key", "77"}}) {
        err.str("");
        EXPECT_EQ(Run(command), 1) << command[0];
        EXPECT_NE(err.str(), "") << command[0];
    }
    EXPECT_EQ(P(RowsOf(*storage->Board())), before);
    EXPECT_TRUE(storage->AuditLog(10)->empty());
}

TEST_F(ModerationTest, BadCommandsChangeNothing) {
    const auto before = P(RowsOf(*storage->Board()));
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"remove"},
             {"remove", "0"},
             {"remove", "x"},
             {"remove", "101"},
             {"recent-saves", "-1"},
             {"recent-saves", "0"},
             {"recent-saves", "1001"},
             {"recent-saves", "18446744073709551615"},
             {"hide"},
             {"hide", "101"},
             {"restore"},
             {"restore", "x"},
             {"restore", "--key", "1"},
             {"approve", "--key", "1"},
             {"reject"},
             {"reject", "--rule", "fast"},
             {"undo"},
             {"undo", "--since", "2026-12-17T09:00:00Z"},
             {"undo", "--since", "2026-12-17T10:00:00Z", "--until", "2026-12-17T09:00:00Z"},
             {"undo", "--since", "yesterday", "--until", "2026-12-17T09:00:00Z"},
             {"undo", "--key"},
             {"review", "0"},
             {"audit", "1001"},
             {"hidden", "3"},
             {"drop"}}) {
        EXPECT_EQ(Run(command), 2) << command[0];
    }
    EXPECT_FALSE(err.str().empty());
    EXPECT_EQ(P(RowsOf(*storage->Board())), before);
}

} // namespace
} // namespace service::test
