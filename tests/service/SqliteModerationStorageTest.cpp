// What the SQLite file decides on its own when it prunes the rows it keeps: the best shown rows
// it is told to keep stay (the board first, then those pushed off it), and every held and hidden
// row, review and audit entry stays whatever the limit.
#include "ServiceTestSupport.h"

#include "service/storage/sqlite/SqliteStore.h"

#include <gtest/gtest.h>

namespace service::test {
namespace {

constexpr UnixTime kNow = 1'700'000'000;

std::vector<std::string> NamesOf(const BoardRows& rows) {
    std::vector<std::string> names;
    for (const auto& row : rows) {
        names.push_back(row.entry.name);
    }
    return names;
}

TEST(SqliteModerationStorage, PruningKeepsTheBestShownRowsAndEveryHeldOrHiddenRow) {
    // Stored in this order, so ids rise along it; S30a is older than S30b.
    const NewBoardRow stored[] = {
        {{"S60", 60}, RowState::Shown, {1, 7, "10.0.0.1", kNow}},
        {{"S30a", 30}, RowState::Shown, {}},
        {{"H55", 55}, RowState::Held, {1, 7, "10.0.0.1", kNow}},
        {{"S50", 50}, RowState::Shown, {}},
        {{"X45", 45}, RowState::Hidden, {}},
        {{"S30b", 30}, RowState::Shown, {}},
        {{"S10", 10}, RowState::Shown, {}},
        {{"S40", 40}, RowState::Shown, {}},
    };
    const std::vector<std::size_t> bestShown = {0, 3, 7, 1, 5, 6}; // indexes into `stored`
    struct Case {
        std::size_t kept;
        std::vector<std::string> shownLeft; // best first
    };
    const std::vector<std::string> all = {"S60", "S50", "S40", "S30a", "S30b", "S10"};
    const Case cases[] = {
        {0, all},                                                   // no limit
        {100, all},   {6, all}, {4, {"S60", "S50", "S40", "S30a"}}, // of equal scores the row there first stays
        {1, {"S60"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string error;
        auto store = SqliteStore::Open((dir.Path() / "h.sqlite").string(), error);
        auto connection = store ? store->Connect(error) : nullptr;
        ASSERT_TRUE(connection) << error;

        ASSERT_TRUE(connection->Begin(true));
        const auto before = connection->Board(true);
        ASSERT_TRUE(before);
        BoardChange change;
        change.added.assign(std::begin(stored), std::end(stored));
        change.boardChanged = true;
        for (const auto index : bestShown) {
            change.board.push_back(NextBoardRow{BoardEntry{0, stored[index].entry}, index});
        }
        ASSERT_TRUE(connection->ChangeBoard(*before, change, kNow));
        NewSave flagged{1, 7, 0, "10.0.0.1", kNow, {{"H55", 55}}, {{"H55", 55}}, 1, true, {{"OLD", 5}}};
        ASSERT_TRUE(connection->RecordSaves(std::span(&flagged, 1)));
        ASSERT_TRUE(connection->RecordAction(AuditEntry{0, kNow, "hide", "op", "rank 4", "", {{5, {"X45", 45}}}}));
        ASSERT_TRUE(connection->Commit());

        ASSERT_TRUE(connection->Begin(true));
        PruneLimits limits;
        limits.keptShownRows = c.kept;
        ASSERT_TRUE(connection->Prune(limits)) << c.kept;
        ASSERT_TRUE(connection->Commit());

        ASSERT_TRUE(connection->Begin(false));
        const auto shown = connection->ShownRows(1000);
        const auto board = connection->Board(false);
        RowFilter filter;
        filter.state = RowState::Held;
        const auto held = connection->Rows(filter);
        filter.state = RowState::Hidden;
        const auto hidden = connection->Rows(filter);
        const auto reviews = connection->Reviews(false, 10);
        const auto audit = connection->AuditLog(10);
        connection->Rollback();
        ASSERT_TRUE(shown && board && held && hidden && reviews && audit) << c.kept;
        EXPECT_EQ(NamesOf(*shown), c.shownLeft) << c.kept;
        // The board as read afterwards is what is left of it, not what it was before pruning.
        EXPECT_EQ(NamesOf(board->rows), c.shownLeft) << c.kept;
        ASSERT_EQ(held->size(), 1u) << c.kept;
        EXPECT_EQ(held->front().entry.name, "H55") << c.kept;
        EXPECT_EQ(held->front().origin.client, "10.0.0.1") << c.kept;
        ASSERT_EQ(hidden->size(), 1u) << c.kept;
        EXPECT_EQ(hidden->front().entry.name, "X45") << c.kept;
        EXPECT_EQ(reviews->size(), 1u) << c.kept;
        ASSERT_EQ(audit->size(), 1u) << c.kept;
        EXPECT_EQ(audit->front().rows.size(), 1u) << c.kept;
    }
}

} // namespace
} // namespace service::test
