// The rows, reviews and audit log as the SQLite file keeps them: what pruning keeps (the best
// shown rows it is told to keep, the board first, and every held and hidden row, review and audit
// entry whatever the limit), which rows a filter picks, a review decided once, and the audit log
// newest first with each entry's rows in the order written.
#include "ServiceTestSupport.h"

#include "service/storage/sqlite/SqliteStore.h"

#include <gtest/gtest.h>

#include <tuple>

namespace service::test {
namespace {

// The storage is handed its times by the caller, so a fixed moment makes the stored times exact
// values to compare with.
constexpr UnixTime kNow = 1'700'000'000;

// Keeps the order of the rows, so comparing the result checks the ranking as well as which rows
// are there.
std::vector<std::string> NamesOf(const BoardRows& rows) {
    std::vector<std::string> names;
    for (const auto& row : rows) {
        names.push_back(row.entry.name);
    }
    return names;
}

// Each case fills a new database file, commits, prunes in a second transaction and reads the
// result in a third. Held H55 and hidden X45 score higher than some of the shown rows, so a limit
// that counted them would leave fewer shown rows than the cases expect.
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
    // Gives S60, S50, S40, S30a, S30b, S10. Indexes 2 and 4 are left out, being the held and the
    // hidden row, which have no place on the board.
    const std::vector<std::size_t> bestShown = {0, 3, 7, 1, 5, 6}; // indexes into `stored`
    struct Case {
        std::size_t kept;
        std::vector<std::string> shownLeft; // best first
    };
    const std::vector<std::string> all = {"S60", "S50", "S40", "S30a", "S30b", "S10"};
    // With six shown rows, a limit of 6 is the largest that is exactly reached and must delete
    // nothing. A limit of 4 falls between the two rows of score 30: S30a has the lower id and
    // stays, S30b goes.
    const Case cases[] = {
        {0, all},                                                   // no limit
        {100, all},   {6, all}, {4, {"S60", "S50", "S40", "S30a"}}, // of equal scores the row there first stays
        {1, {"S60"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string error;
        auto store = SqliteStore::Open((dir.Path() / "h.sqlite").string(), error);
        // `error` is shared by both steps, so the assertion below prints the reason whether
        // opening the file or connecting to it failed.
        auto connection = store ? store->Connect(error) : nullptr;
        ASSERT_TRUE(connection) << error;

        ASSERT_TRUE(connection->Begin(true));
        // ChangeBoard takes the board it starts from, so that is read first, inside the same
        // transaction.
        const auto before = connection->Board(true);
        ASSERT_TRUE(before);
        BoardChange change;
        change.added.assign(std::begin(stored), std::end(stored));
        change.boardChanged = true;
        for (const auto index : bestShown) {
            // The rows have no id before they are stored, hence the 0. The index says which
            // element of `change.added` the board row stands for, which works because `added` is
            // filled in the order of `stored`.
            change.board.push_back(NextBoardRow{BoardEntry{0, stored[index].entry}, index});
        }
        ASSERT_TRUE(connection->ChangeBoard(*before, change, kNow));
        // The rules value of 1 is what makes this save leave a review; a save with 0 leaves none,
        // as the review test below shows. Pruning has to keep that review.
        NewSave flagged{1, 7, 0, "10.0.0.1", kNow, {{"H55", 55}}, {{"H55", 55}}, 1, true, {{"OLD", 5}}};
        ASSERT_TRUE(connection->RecordSaves(std::span(&flagged, 1)));
        // X45 is the fifth row stored, so the entry names row 5. Both the entry and its row list
        // are looked for after pruning.
        ASSERT_TRUE(connection->RecordAction(AuditEntry{0, kNow, "hide", "op", "rank 4", "", {{5, {"X45", 45}}}}));
        ASSERT_TRUE(connection->Commit());

        ASSERT_TRUE(connection->Begin(true));
        PruneLimits limits;
        // Only the limit on shown rows is set; the others stay at their defaults.
        limits.keptShownRows = c.kept;
        ASSERT_TRUE(connection->Prune(limits)) << c.kept;
        ASSERT_TRUE(connection->Commit());

        ASSERT_TRUE(connection->Begin(false));
        // 1000 is far above the six rows stored, so the read itself cuts nothing off and a missing
        // row was removed by pruning.
        const auto shown = connection->ShownRows(1000);
        const auto board = connection->Board(false);
        RowFilter filter;
        filter.state = RowState::Held;
        const auto held = connection->Rows(filter);
        // The same filter is used again with its state overwritten, so this read asks for hidden
        // rows and no longer for held ones.
        filter.state = RowState::Hidden;
        const auto hidden = connection->Rows(filter);
        const auto reviews = connection->Reviews(false, 10);
        const auto audit = connection->AuditLog(10);
        // The results are already in hand, so the read transaction ends here, before the
        // assertions that may leave the test early.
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

// A new file's one connection, in an open transaction.
class SqliteRows : public ::testing::Test {
protected:
    // The transaction opened here stays open for the test, which reads its own uncommitted writes
    // over the same connection. The connection outlives the local `store`.
    void SetUp() override {
        std::string error;
        auto store = SqliteStore::Open((dir.Path() / "h.sqlite").string(), error);
        connection = store ? store->Connect(error) : nullptr;
        ASSERT_TRUE(connection) << error;
        ASSERT_TRUE(connection->Begin(true));
    }

    // Stores `rows` in order, off the board; their ids.
    std::vector<std::int64_t> Store(const std::vector<NewBoardRow>& rows) {
        // `board` stays empty and `boardChanged` unset, which is what keeps the rows off the board
        // while they are still stored.
        BoardChange change;
        change.added = rows;
        const auto before = connection->Board(true);
        // EXPECT is used since ASSERT cannot leave a function that returns a value. After a
        // failure the ids returned are too few, so callers check their number or would index past
        // the end.
        EXPECT_TRUE(before && connection->ChangeBoard(*before, change, kNow));
        RowFilter all;
        // A filter with no condition returns the rows in id order. ids[i] therefore belongs to
        // rows[i], provided that nothing was stored before this call.
        const auto stored = connection->Rows(all);
        std::vector<std::int64_t> ids;
        for (const auto& row : stored ? *stored : std::vector<TrackedRow>{}) {
            ids.push_back(row.id);
        }
        return ids;
    }

    // Declared before the connection, so it is destroyed after it and the file's directory
    // outlasts the open database.
    TempDir dir;
    std::unique_ptr<StoreConnection> connection;
};

// Five rows with one-letter names are stored, so the names joined together show at a glance which
// rows a filter picked and in what order. C has no origin and must not match a condition on key,
// client or time.
TEST_F(SqliteRows, AFilterPicksTheRowsMeetingEveryConditionGiven) {
    // The fields are save id, key, client and time, as the tuple comparison further down reads
    // them back.
    const RowOrigin first{1, 7, "10.0.0.1", kNow};
    const RowOrigin second{2, 8, "10.0.0.2", kNow + 10};
    const auto ids = Store({{{"A", 10}, RowState::Shown, first},
                            {{"B", 20}, RowState::Held, second},
                            {{"C", 30}, RowState::Shown, {}},
                            {{"D", 40}, RowState::Hidden, second},
                            {{"E", 50}, RowState::Held, {3, 7, "10.0.0.1", kNow + 20}}});
    ASSERT_EQ(ids.size(), 5u);
    // Ties B and E to one audit entry. The "action" cases find rows through this entry, so it has
    // to be recorded before the table of cases reads its id.
    const auto action = connection->RecordAction(
        AuditEntry{0, kNow, "hold", "op", "key 8", "", {{ids[1], {"B", 20}}, {ids[4], {"E", 50}}}});
    ASSERT_TRUE(action);

    struct Case {
        const char* what;
        RowFilter filter;
        std::string names; // in id order
    };
    // Builds a filter with just the conditions a case names, leaving the rest unset so that they
    // exclude nothing.
    const auto filter = [](auto set) {
        RowFilter f;
        set(f);
        return f;
    };
    // `since` includes its bound and `until` does not: B and D at kNow + 10 pass since = kNow + 10
    // but fail until = kNow + 10, which leaves A alone. With both set, E at kNow + 20 is out as
    // well. "action and state" is empty because D, the one hidden row, is not part of the action.
    const Case cases[] = {
        {"none", {}, "ABCDE"},
        {"state", filter([](RowFilter& f) { f.state = RowState::Held; }), "BE"},
        {"id", filter([&](RowFilter& f) { f.id = ids[2]; }), "C"},
        {"save", filter([](RowFilter& f) { f.saveId = 2; }), "BD"},
        {"key", filter([](RowFilter& f) { f.key = 7; }), "AE"},
        {"client", filter([](RowFilter& f) { f.client = "10.0.0.2"; }), "BD"},
        {"since", filter([](RowFilter& f) { f.since = kNow + 10; }), "BDE"},
        {"until", filter([](RowFilter& f) { f.until = kNow + 10; }), "A"},
        {"since and until", filter([](RowFilter& f) { f.since = kNow + 10, f.until = kNow + 20; }), "BD"},
        {"state and key", filter([](RowFilter& f) { f.state = RowState::Held, f.key = 7; }), "E"},
        {"action", filter([&](RowFilter& f) { f.action = *action; }), "BE"},
        {"action and state", filter([&](RowFilter& f) { f.action = *action, f.state = RowState::Hidden; }), ""},
    };
    for (const auto& c : cases) {
        const auto rows = connection->Rows(c.filter);
        ASSERT_TRUE(rows) << c.what;
        std::string names;
        for (const auto& row : *rows) {
            names += row.entry.name;
        }
        EXPECT_EQ(names, c.names) << c.what;
    }
    // B is read back by its id to check that the score, the state and the four origin fields come
    // back as stored.
    const auto held = connection->Rows(filter([&](RowFilter& f) { f.id = ids[1]; }));
    ASSERT_TRUE(held && held->size() == 1u);
    const auto& row = held->front();
    EXPECT_EQ(
        std::tuple(row.entry.score, row.state, row.origin.saveId, row.origin.key, row.origin.client, row.origin.time),
        std::tuple(20, RowState::Held, std::int64_t{2}, 8, std::string("10.0.0.2"), kNow + 10));
    // The counts come in the order of the clients asked for, with 0 for one that has no rows. A is
    // shown and D hidden, so for the first two clients just E and B count.
    const std::string clients[] = {"10.0.0.1", "10.0.0.2", "10.0.0.9"};
    const auto counts = connection->HeldRowCounts(clients);
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, (std::vector<std::size_t>{1, 1, 0}));
}

TEST_F(SqliteRows, ReviewsAreDecidedOnceAndTheAuditLogKeepsItsOrder) {
    // The rules values 5, 0 and 1 decide which saves get a review: the first and the third. The
    // second shows that an unflagged save is recorded and given an id without one.
    const NewSave saves[] = {
        {1, 7, 0, "10.0.0.1", kNow, {{"X", 900}}, {{"X", 900}}, 5, true, {{"OLD", 3}, {"OLD", 2}}},
        {1, 7, 0, "10.0.0.1", kNow + 1, {{"Y", 1}}, {{"Y", 1}}, 0, false, {}}, // no rule: no review
        {2, 8, 0, "10.0.0.2", kNow + 2, {{"Z", 800}}, {{"Z", 800}}, 1, false, {}},
    };
    const auto saveIds = connection->RecordSaves(saves);
    ASSERT_TRUE(saveIds);
    const auto open = connection->Reviews(true, 10);
    ASSERT_TRUE(open);
    ASSERT_EQ(open->size(), 2u);
    // Open reviews come oldest first here, the first save at the front and the third at the back.
    // The review carries the save's client, key, added scores and missing scores.
    const auto& first = open->front();
    EXPECT_EQ(std::tuple(first.saveId, first.time, first.client, first.key, first.rules, first.held, P(first.added),
                         P(first.missing), first.decision),
              std::tuple((*saveIds)[0], kNow, std::string("10.0.0.1"), 7, 5u, true, P(Entries{{"X", 900}}),
                         P(Entries{{"OLD", 3}, {"OLD", 2}}), ReviewDecision::Open));
    EXPECT_EQ(open->back().saveId, (*saveIds)[2]);

    ASSERT_TRUE(
        connection->DecideReviews(std::vector<std::int64_t>{(*saveIds)[0]}, ReviewDecision::Approved, kNow + 5));
    // A review decided already, or a save without one, is not open.
    EXPECT_FALSE(connection->DecideReviews(std::vector<std::int64_t>{(*saveIds)[2], (*saveIds)[0]},
                                           ReviewDecision::Rejected, kNow + 6));
    EXPECT_FALSE(
        connection->DecideReviews(std::vector<std::int64_t>{(*saveIds)[1]}, ReviewDecision::Rejected, kNow + 6));
    // Asks for decided reviews too, limited to one. It still says Approved at kNow + 5, so the
    // refused rejection at kNow + 6 did not overwrite the decision.
    const auto all = connection->Reviews(false, 1);
    ASSERT_TRUE(all && all->size() == 1u);
    EXPECT_EQ(std::tuple(all->front().saveId, all->front().decision, all->front().decidedAt),
              std::tuple((*saveIds)[0], ReviewDecision::Approved, kNow + 5));

    // The checks below go by the id RecordAction returns, not by the 99 put in here. Row 9 is
    // listed before row 4 so that sorting by row id would show. Neither row was stored in this
    // test: the log keeps name and score itself.
    const auto hide = connection->RecordAction(AuditEntry{
        99,
        kNow,
        "hide",
        "ann",
        "rank 3",
        "cheat",
        {{9, {"Q", 5}, RowChange::Shown, RowChange::Hidden}, {4, {"R", 6}, RowChange::Held, RowChange::Deleted}}});
    const auto undo = connection->RecordAction(AuditEntry{0, kNow + 1, "undo", "bob", "action 1", "", {}});
    ASSERT_TRUE(hide && undo);
    // Ids rise with each action, and the entry recorded later is at the front of the log.
    EXPECT_GT(*undo, *hide);
    const auto log = connection->AuditLog(10);
    ASSERT_TRUE(log);
    ASSERT_EQ(log->size(), 2u);
    EXPECT_EQ(std::tuple(log->front().id, log->front().action, log->front().rows.size()),
              std::tuple(*undo, std::string("undo"), std::size_t{0}));
    const auto& entry = log->back();
    EXPECT_EQ(
        std::tuple(entry.id, entry.time, entry.action, entry.operatorName, entry.target, entry.reason),
        std::tuple(*hide, kNow, std::string("hide"), std::string("ann"), std::string("rank 3"), std::string("cheat")));
    ASSERT_EQ(entry.rows.size(), 2u);
    EXPECT_EQ(std::tuple(entry.rows[0].rowId, P(entry.rows[0].entry), entry.rows[0].was, entry.rows[0].now),
              std::tuple(std::int64_t{9}, P({"Q", 5}), RowChange::Shown, RowChange::Hidden));
    EXPECT_EQ(std::tuple(entry.rows[1].rowId, entry.rows[1].was, entry.rows[1].now),
              std::tuple(std::int64_t{4}, RowChange::Held, RowChange::Deleted));
    // A limit of 1 leaves out the older entry, not the newer.
    const auto newest = connection->AuditLog(1);
    ASSERT_TRUE(newest && newest->size() == 1u);
    EXPECT_EQ(newest->front().id, *undo);
}

} // namespace
} // namespace service::test
