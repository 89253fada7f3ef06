// What several services sharing one PostgreSQL database see of each other, and what a service
// does when the database goes away and comes back.
#include "PostgresTestServer.h"
#include "TestDatabase.h"

#include "service/storage/OpenStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

namespace service::test {
namespace {

using namespace std::chrono_literals;

constexpr UnixTime kNow = 1'700'000'000;

class SharedDatabaseTest : public ::testing::Test {
protected:
    TestDatabase database{Backend::Postgres};
    BoardRules rules = TestRules();

    void SetUp() override { ASSERT_TRUE(database.Ok()); }
};

TEST_F(SharedDatabaseTest, AKeyNumberIsHandedOutOnceAcrossServices) {
    auto a = database.Open(rules);
    auto b = database.Open(rules);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->IssueList("10.0.0.1", kNow, Keys({7}))->key, 7);
    const auto second = b->IssueList("10.0.0.2", kNow, Keys({7, 8}));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->key, 8);
    // A key handed out by one service takes saves on the other.
    const auto upload = Swap(DefaultList(), {{"ABC", 0}}, {{"AB", 500}});
    EXPECT_EQ(b->ApplySave(7, upload, "10.0.0.1", kNow).added.size(), 1u);
    EXPECT_EQ(a->ApplySave(7, upload, "10.0.0.1", kNow).added.size(), 0u);
}

TEST_F(SharedDatabaseTest, AKeysSavesAMinuteAreCountedOnceForAllServices) {
    rules.savesPerKeyPerMinute = 3;
    auto a = database.Open(rules);
    auto b = database.Open(rules);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->IssueList("10.0.0.1", kNow, Keys({7})));
    const auto list = DefaultList();
    EXPECT_EQ(a->ApplySave(7, list, "10.0.0.1", kNow).status, SaveStatus::Saved);
    EXPECT_EQ(b->ApplySave(7, list, "10.0.0.1", kNow).status, SaveStatus::Saved);
    EXPECT_EQ(a->ApplySave(7, list, "10.0.0.1", kNow).status, SaveStatus::Saved);
    EXPECT_EQ(b->ApplySave(7, list, "10.0.0.1", kNow).status, SaveStatus::Refused);
    EXPECT_EQ(a->ApplySave(7, list, "10.0.0.1", kNow).status, SaveStatus::Refused);
}

// Saves from two services at once, many of them under keys the other handed out: every one is
// merged exactly once, as if they had come one after the other.
TEST_F(SharedDatabaseTest, SavesFromTwoServicesAtOnceAllKeepTheirEntries) {
    auto a = database.Open(rules);
    auto b = database.Open(rules);
    ASSERT_TRUE(a && b);
    constexpr int kPlayers = 8;
    constexpr int kRounds = 20;
    std::vector<std::thread> players;
    std::atomic<int> saved{0};
    for (int p = 0; p < kPlayers; ++p) {
        players.emplace_back([&, p] {
            Highscores& from = p % 2 == 0 ? *a : *b;
            Highscores& to = p % 2 == 0 ? *b : *a;
            for (int r = 0; r < kRounds; ++r) {
                const auto issued = from.IssueList("10.0.0.1", kNow, &RandomKey);
                if (!issued) {
                    continue;
                }
                auto upload = issued->board->entries;
                upload.back() = net::ListEntry{"P" + std::to_string(p), 1000 + p * kRounds + r};
                const auto outcome = to.ApplySave(issued->key, upload, "10.0.0.1", kNow);
                saved += outcome.status == SaveStatus::Saved && outcome.added.size() == 1 ? 1 : 0;
            }
        });
    }
    for (auto& player : players) {
        player.join();
    }
    EXPECT_EQ(saved.load(), kPlayers * kRounds);
    // The best 100 of all scores, best first: the default rows have all gone below them.
    const auto board = a->Board();
    ASSERT_TRUE(board);
    ASSERT_EQ(board->size(), kBoardSize);
    for (std::size_t rank = 0; rank < kBoardSize; ++rank) {
        const std::int32_t score = 1000 + kPlayers * kRounds - 1 - static_cast<std::int32_t>(rank);
        EXPECT_EQ(P((*board)[rank].entry), P({"P" + std::to_string((score - 1000) / kRounds), score})) << rank;
    }
    EXPECT_EQ(b->RecentSaves(1000)->size(), static_cast<std::size_t>(kPlayers * kRounds));
}

bool Holds(const Entries& list, const net::ListEntry& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

// A save one service holds for a moderator is not on the board the other shows or hands out,
// also after saves through the other; once the other approves it, both show it and hand it out.
TEST_F(SharedDatabaseTest, AHeldSaveShowsOnNeitherServiceUntilOneApprovesIt) {
    rules.plausibility.scoreCeiling = 1000;
    auto a = database.Open(rules);
    auto b = database.Open(rules);
    ASSERT_TRUE(a && b);
    const net::ListEntry high{"HI", 5000};
    ASSERT_TRUE(a->IssueList("10.0.0.1", kNow, Keys({7})));
    EXPECT_EQ(a->ApplySave(7, Swap(DefaultList(), {{"ABC", 0}}, {high}), "10.0.0.1", kNow).status, SaveStatus::Saved);
    ASSERT_TRUE(b->IssueList("10.0.0.2", kNow, Keys({8})));
    EXPECT_EQ(P(b->ApplySave(8, Swap(DefaultList(), {{"ABC", 0}}, {{"LO", 300}}), "10.0.0.2", kNow).added),
              P(Entries{{"LO", 300}}));

    for (auto* service : {a.get(), b.get()}) {
        const auto board = service->Board();
        ASSERT_TRUE(board);
        EXPECT_FALSE(Holds(RowsOf(*board), high));
        EXPECT_EQ(P(board->front().entry), P({"LO", 300}));
    }
    const auto handed = b->IssueList("10.0.0.3", kNow, Keys({9}));
    ASSERT_TRUE(handed);
    EXPECT_FALSE(Holds(handed->board->entries, high));
    EXPECT_TRUE(Holds(handed->board->entries, {"LO", 300}));

    const auto reviews = b->Reviews(true, 10);
    ASSERT_TRUE(reviews && reviews->size() == 1u);
    EXPECT_TRUE(reviews->front().held);
    EXPECT_EQ(P(reviews->front().added), P(Entries{high}));
    ModerationRequest approve;
    approve.action = ModerationAction::Approve;
    approve.id = reviews->front().saveId;
    approve.operatorName = "ann";
    approve.now = kNow + 1;
    const auto outcome = b->Moderate(approve);
    ASSERT_TRUE(outcome && outcome->entry) << (outcome ? outcome->problem : "database failed");

    // On the other service at once: no restart, no wait.
    const auto board = a->Board();
    ASSERT_TRUE(board);
    EXPECT_EQ(P(board->front().entry), P(high));
    const auto after = a->IssueList("10.0.0.3", kNow + 1, Keys({10}));
    ASSERT_TRUE(after);
    EXPECT_EQ(P(after->board->entries.front()), P(high));
    EXPECT_TRUE(a->Reviews(true, 10)->empty());
}

// The stored rows, reviews and audit log as the PostgreSQL store keeps them, each written on one
// connection and read on another.
class PostgresRowsTest : public ::testing::Test {
protected:
    PostgresDatabase database;
    std::unique_ptr<Store> store;
    std::unique_ptr<StoreConnection> writer;
    std::unique_ptr<StoreConnection> reader;

    void SetUp() override {
        ASSERT_TRUE(database.Ok());
        std::string error;
        store = OpenStore(database.Uri(), StoreOptions{2}, error);
        writer = store ? store->Connect(error) : nullptr;
        reader = store ? store->Connect(error) : nullptr;
        ASSERT_TRUE(writer && reader) << error;
    }

    // Applies `change` to the stored board (empty at first) in a transaction of its own.
    std::optional<StoredBoard> Change(const BoardChange& change, StoredBoard* before = nullptr) {
        EXPECT_TRUE(writer->Begin(true));
        auto held = writer->Board(true);
        EXPECT_TRUE(held);
        if (!held) {
            writer->Rollback();
            return std::nullopt;
        }
        if (before) {
            *before = *held;
        }
        auto after = writer->ChangeBoard(*held, change, kNow);
        if (!after || !writer->Commit()) {
            writer->Rollback();
            return std::nullopt;
        }
        return after;
    }

    template <typename Reading> auto Read(Reading read) {
        EXPECT_TRUE(reader->Begin(false));
        auto result = read(*reader);
        reader->Rollback();
        return result;
    }

    std::vector<std::string> Names(const RowFilter& filter) {
        const auto rows = Read([&](StoreConnection& c) { return c.Rows(filter); });
        EXPECT_TRUE(rows);
        std::vector<std::string> names;
        for (const auto& row : rows ? *rows : std::vector<TrackedRow>{}) {
            names.push_back(row.entry.name);
        }
        return names;
    }
};

std::vector<std::string> NamesOf(const BoardRows& rows) {
    std::vector<std::string> names;
    for (const auto& row : rows) {
        names.push_back(row.entry.name);
    }
    return names;
}

// New rows get rising ids in the order given and keep their origin; rows that change state or
// leave the board stay stored, and only the rows named are deleted.
TEST_F(PostgresRowsTest, AChangeStoresItsRowsInOrderAndKeepsRowsOffTheBoard) {
    BoardChange first;
    first.added = {{{"LOW", 1}, RowState::Shown, {}},
                   {{"TOP", 90}, RowState::Shown, {}},
                   {{"MID", 50}, RowState::Shown, {}},
                   {{"OUT", 40}, RowState::Shown, {}}};
    first.boardChanged = true;
    first.board = {{{0, {"TOP", 90}}, 1}, {{0, {"MID", 50}}, 2}, {{0, {"OUT", 40}}, 3}, {{0, {"LOW", 1}}, 0}};
    const auto board = Change(first);
    ASSERT_TRUE(board);
    ASSERT_EQ(board->rows.size(), 4u);
    EXPECT_EQ(NamesOf(board->rows), (std::vector<std::string>{"TOP", "MID", "OUT", "LOW"}));
    // Ids rise in the order the rows were given, not the order they rank in.
    EXPECT_LT(board->rows[3].id, board->rows[0].id);
    EXPECT_LT(board->rows[0].id, board->rows[1].id);
    EXPECT_LT(board->rows[1].id, board->rows[2].id);
    const auto read = Read([](StoreConnection& c) { return c.Board(false); });
    ASSERT_TRUE(read);
    EXPECT_EQ(read->version, board->version);
    EXPECT_EQ(NamesOf(read->rows), NamesOf(board->rows));
    EXPECT_EQ(read->rows[0].id, board->rows[0].id);
    const auto mid = board->rows[1].id;
    const auto out = board->rows[2].id;
    const auto low = board->rows[3].id;

    // A held row and a row below the board: the board as it was, under the same version.
    BoardChange second;
    second.added = {{{"HLD", 95}, RowState::Held, {42, 7, "10.0.0.1", kNow}},
                    {{"DWN", 0}, RowState::Shown, {43, 8, "10.0.0.2", kNow + 1}}};
    StoredBoard before;
    const auto same = Change(second, &before);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->version, before.version);
    EXPECT_EQ(NamesOf(same->rows), NamesOf(before.rows));

    // MID hidden, OUT pushed below the board by a change that keeps it, LOW deleted.
    BoardChange third;
    third.states = {{mid, RowState::Hidden}};
    third.deleted = {low};
    third.boardChanged = true;
    third.board = {{{board->rows[0].id, {"TOP", 90}}, 0}};
    const auto after = Change(third, &before);
    ASSERT_TRUE(after);
    EXPECT_NE(after->version, before.version);
    EXPECT_EQ(NamesOf(Read([](StoreConnection& c) { return c.Board(false); })->rows),
              (std::vector<std::string>{"TOP", "OUT", "DWN"})); // the shown rows, best first
    EXPECT_EQ(NamesOf(*Read([](StoreConnection& c) { return c.ShownRows(2); })),
              (std::vector<std::string>{"TOP", "OUT"}));
    // However many are asked for.
    const auto shown = Read([](StoreConnection& c) { return c.ShownRows(std::numeric_limits<std::size_t>::max()); });
    ASSERT_TRUE(shown);
    EXPECT_EQ(NamesOf(*shown), (std::vector<std::string>{"TOP", "OUT", "DWN"}));
    EXPECT_EQ(Names({}), (std::vector<std::string>{"TOP", "MID", "OUT", "HLD", "DWN"})); // in id order
    RowFilter ofOut;
    ofOut.id = out;
    EXPECT_EQ(Names(ofOut), (std::vector<std::string>{"OUT"}));

    const auto rows = Read([](StoreConnection& c) { return c.Rows({}); });
    ASSERT_TRUE(rows && rows->size() == 5u);
    EXPECT_EQ((*rows)[1].state, RowState::Hidden);
    EXPECT_EQ((*rows)[3].state, RowState::Held);
    EXPECT_EQ((*rows)[3].origin.saveId, 42);
    EXPECT_EQ((*rows)[3].origin.key, 7);
    EXPECT_EQ((*rows)[3].origin.client, "10.0.0.1");
    EXPECT_EQ((*rows)[3].origin.time, kNow);
    EXPECT_EQ((*rows)[0].origin.saveId, 0); // a row of no save
    EXPECT_EQ((*rows)[0].origin.client, "");
    EXPECT_EQ(database.Number("SELECT count(*) FROM board WHERE save_id IS NULL AND key IS NULL AND client IS NULL "
                              "AND added_at IS NULL"),
              3);
}

TEST_F(PostgresRowsTest, AFilterPicksTheRowsMeetingEveryConditionGiven) {
    BoardChange change;
    change.added = {{{"A", 10}, RowState::Shown, {1, 7, "10.0.0.1", kNow}},
                    {{"B", 20}, RowState::Held, {2, 8, "10.0.0.2", kNow + 10}},
                    {{"C", 30}, RowState::Hidden, {2, 8, "10.0.0.2", kNow + 20}},
                    {{"D", 40}, RowState::Held, {3, 7, "10.0.0.1", kNow + 30}},
                    {{"E", 50}, RowState::Shown, {}}};
    ASSERT_TRUE(Change(change));
    const auto all = Read([](StoreConnection& c) { return c.Rows({}); });
    ASSERT_TRUE(all && all->size() == 5u);
    ASSERT_TRUE(writer->Begin(true));
    const auto action = writer->RecordAction(
        AuditEntry{0, kNow, "hide", "op", "key 7", "", {{(*all)[2].id, {"C", 30}}, {(*all)[0].id, {"A", 10}}}});
    ASSERT_TRUE(action && writer->Commit());

    struct Case {
        const char* what;
        RowFilter filter;
        std::vector<std::string> names;
    };
    std::vector<Case> cases;
    const auto add = [&](const char* what, auto set, std::vector<std::string> names) {
        RowFilter filter;
        set(filter);
        cases.push_back({what, filter, std::move(names)});
    };
    add("held", [](RowFilter& f) { f.state = RowState::Held; }, {"B", "D"});
    add("shown", [](RowFilter& f) { f.state = RowState::Shown; }, {"A", "E"});
    add("key", [](RowFilter& f) { f.key = 7; }, {"A", "D"});
    add("client", [](RowFilter& f) { f.client = "10.0.0.2"; }, {"B", "C"});
    add("save", [](RowFilter& f) { f.saveId = 2; }, {"B", "C"});
    add("since", [](RowFilter& f) { f.since = kNow + 10; }, {"B", "C", "D"});
    add("until", [](RowFilter& f) { f.until = kNow + 20; }, {"A", "B"});
    add("since and until",
        [](RowFilter& f) {
            f.since = kNow + 10;
            f.until = kNow + 20;
        },
        {"B"});
    add("held from a client",
        [](RowFilter& f) {
            f.state = RowState::Held;
            f.client = "10.0.0.1";
        },
        {"D"});
    add("action", [&](RowFilter& f) { f.action = *action; }, {"A", "C"});
    add("action and state",
        [&](RowFilter& f) {
            f.action = *action;
            f.state = RowState::Shown;
        },
        {"A"});
    add("another action", [&](RowFilter& f) { f.action = *action + 1; }, {});
    add("id", [&](RowFilter& f) { f.id = (*all)[4].id; }, {"E"});
    for (const auto& c : cases) {
        EXPECT_EQ(Names(c.filter), c.names) << c.what;
    }

    const std::vector<std::string> clients = {"10.0.0.2", "10.0.0.9", "10.0.0.1"};
    const auto held = Read([&](StoreConnection& c) { return c.HeldRowCounts(clients); });
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, (std::vector<std::size_t>{1, 0, 1}));
}

// A flagged save's review keeps its evidence and is decided once; the audit log keeps each
// action's rows in the order written.
TEST_F(PostgresRowsTest, ReviewsAreDecidedOnceAndTheAuditLogKeepsItsOrder) {
    const NewSave saves[] = {
        {1, 7, 0, "10.0.0.1", kNow, {{"F", 900}}, DefaultList(), 5, true, {{"ABC", 50}, {"ABC", 60}}},
        {2, 8, 0, "10.0.0.2", kNow + 1, {{"OK", 10}}, DefaultList(), 0, false, {}},
        {3, 9, 0, "10.0.0.3", kNow + 2, {{"G", 800}}, DefaultList(), 8, false, {}},
    };
    ASSERT_TRUE(writer->Begin(true));
    const auto ids = writer->RecordSaves(saves);
    ASSERT_TRUE(ids && ids->size() == 3u && writer->Commit());

    const auto open = Read([](StoreConnection& c) { return c.Reviews(true, 10); });
    ASSERT_TRUE(open && open->size() == 2u);
    const auto& first = (*open)[0];
    EXPECT_EQ(first.saveId, (*ids)[0]);
    EXPECT_EQ(first.time, kNow);
    EXPECT_EQ(first.client, "10.0.0.1");
    EXPECT_EQ(first.key, 7);
    EXPECT_EQ(first.rules, 5u);
    EXPECT_TRUE(first.held);
    EXPECT_EQ(P(first.added), P(Entries{{"F", 900}}));
    EXPECT_EQ(P(first.missing), P(Entries{{"ABC", 50}, {"ABC", 60}}));
    EXPECT_EQ(first.decision, ReviewDecision::Open);
    EXPECT_EQ((*open)[1].saveId, (*ids)[2]);
    EXPECT_FALSE((*open)[1].held);
    EXPECT_EQ(Read([](StoreConnection& c) { return c.Reviews(true, 1); })->size(), 1u);

    ASSERT_TRUE(writer->Begin(true));
    const std::int64_t decide[] = {(*ids)[0]};
    ASSERT_TRUE(writer->DecideReviews(decide, ReviewDecision::Rejected, kNow + 5));
    ASSERT_TRUE(writer->Commit());
    // Decided already, or no review at all (a save that tripped nothing): refused.
    for (const std::int64_t id : {(*ids)[0], (*ids)[1]}) {
        ASSERT_TRUE(writer->Begin(true));
        const std::int64_t again[] = {(*ids)[2], id};
        EXPECT_FALSE(writer->DecideReviews(again, ReviewDecision::Approved, kNow + 6)) << id;
        writer->Rollback();
    }
    const auto open2 = Read([](StoreConnection& c) { return c.Reviews(true, 10); });
    ASSERT_TRUE(open2 && open2->size() == 1u);
    EXPECT_EQ(open2->front().saveId, (*ids)[2]);
    const auto all = Read([](StoreConnection& c) { return c.Reviews(false, 10); });
    ASSERT_TRUE(all && all->size() == 2u);
    EXPECT_EQ(all->front().decision, ReviewDecision::Rejected);
    EXPECT_EQ(all->front().decidedAt, kNow + 5);

    const AuditEntry entries[] = {
        {0, kNow, "hide", "ann", "rank 3", "spam", {{9, {"X", 3}, RowChange::Shown, RowChange::Hidden}}},
        {0,
         kNow + 1,
         "delete",
         "b\xf6"
         "b",
         "key 7",
         "caf\xe9 (typed in Latin-1)",
         {}},
        {0,
         kNow + 2,
         "reject",
         "ann",
         "save 17",
         "flood",
         {{30, {"R1", 1}, RowChange::Held, RowChange::Deleted},
          {4, {"R2", 2}, RowChange::Held, RowChange::Deleted},
          {12, {"R3", 3}, RowChange::Held, RowChange::Deleted}}},
    };
    std::vector<std::int64_t> actions;
    for (const auto& entry : entries) {
        ASSERT_TRUE(writer->Begin(true));
        const auto id = writer->RecordAction(entry);
        ASSERT_TRUE(id && writer->Commit());
        actions.push_back(*id);
    }
    EXPECT_LT(actions[0], actions[1]);
    EXPECT_LT(actions[1], actions[2]);
    const auto log = Read([](StoreConnection& c) { return c.AuditLog(2); });
    ASSERT_TRUE(log && log->size() == 2u);
    EXPECT_EQ((*log)[0].id, actions[2]);
    EXPECT_EQ((*log)[0].operatorName, "ann");
    EXPECT_EQ((*log)[0].target, "save 17");
    EXPECT_EQ((*log)[0].reason, "flood");
    std::vector<std::int64_t> rowIds;
    for (const auto& row : (*log)[0].rows) {
        rowIds.push_back(row.rowId);
    }
    EXPECT_EQ(rowIds, (std::vector<std::int64_t>{30, 4, 12}));
    EXPECT_EQ((*log)[0].rows[1].entry, (net::ListEntry{"R2", 2}));
    EXPECT_EQ((*log)[0].rows[1].was, RowChange::Held);
    EXPECT_EQ((*log)[0].rows[1].now, RowChange::Deleted);
    EXPECT_EQ((*log)[1].id, actions[1]);
    EXPECT_EQ((*log)[1].action, "delete");
    EXPECT_EQ((*log)[1].operatorName, "b\xf6"
                                      "b");
    EXPECT_EQ((*log)[1].reason, "caf\xe9 (typed in Latin-1)");
    EXPECT_TRUE((*log)[1].rows.empty());
    const auto whole = Read([](StoreConnection& c) { return c.AuditLog(10); });
    ASSERT_TRUE(whole && whole->size() == 3u);
    EXPECT_EQ(whole->back().time, kNow);
    ASSERT_EQ(whole->back().rows.size(), 1u);
    EXPECT_EQ(whole->back().rows[0].now, RowChange::Hidden);
}

// Pruning deletes the shown rows beyond the best it keeps, never a held or hidden row.
TEST_F(PostgresRowsTest, PruningKeepsTheBestShownRowsAndEveryOtherRow) {
    BoardChange change;
    change.added = {{{"S60", 60}, RowState::Shown, {}},  {{"S30a", 30}, RowState::Shown, {}},
                    {{"H55", 55}, RowState::Held, {}},   {{"S50", 50}, RowState::Shown, {}},
                    {{"X45", 45}, RowState::Hidden, {}}, {{"S30b", 30}, RowState::Shown, {}},
                    {{"S10", 10}, RowState::Shown, {}}};
    ASSERT_TRUE(Change(change));
    const std::vector<std::string> all = {"S60", "S50", "S30a", "S30b", "S10"};
    struct Case {
        std::size_t kept;
        std::vector<std::string> left;
    };
    // Of equal scores the older row stays; 0 keeps them all.
    const Case cases[] = {{0, all}, {5, all}, {3, {"S60", "S50", "S30a"}}, {1, {"S60"}}};
    for (const auto& c : cases) {
        ASSERT_TRUE(writer->Begin(true));
        PruneLimits limits;
        limits.maxLiveKeys = 1000;
        limits.keptShownRows = c.kept;
        ASSERT_TRUE(writer->Prune(limits)) << c.kept;
        ASSERT_TRUE(writer->Commit());
        EXPECT_EQ(NamesOf(*Read([](StoreConnection& r) { return r.ShownRows(100); })), c.left) << c.kept;
        EXPECT_EQ(database.Number("SELECT count(*) FROM board WHERE state <> 0"), 2) << c.kept;
    }
}

// Pruning does not wait for a board another transaction holds (a save, a moderation, perhaps of
// another service): it leaves the shown rows to a later pruning.
TEST_F(PostgresRowsTest, PruningLeavesTheShownRowsOfAHeldBoardForLater) {
    BoardChange change;
    change.added = {{{"A", 3}, RowState::Shown, {}}, {{"B", 2}, RowState::Shown, {}}, {{"C", 1}, RowState::Shown, {}}};
    ASSERT_TRUE(Change(change));
    PruneLimits limits;
    limits.maxLiveKeys = 1000;
    limits.keptShownRows = 1;

    ASSERT_TRUE(reader->Begin(true));
    ASSERT_TRUE(reader->Board(true));
    ASSERT_TRUE(writer->Begin(true));
    EXPECT_TRUE(writer->Prune(limits));
    EXPECT_TRUE(writer->Commit());
    EXPECT_EQ(database.Number("SELECT count(*) FROM board"), 3);
    reader->Rollback();

    ASSERT_TRUE(writer->Begin(true));
    EXPECT_TRUE(writer->Prune(limits));
    EXPECT_TRUE(writer->Commit());
    EXPECT_EQ(NamesOf(*Read([](StoreConnection& c) { return c.ShownRows(10); })), (std::vector<std::string>{"A"}));
}

// While the database cannot be reached, requests fail at once rather than wait; once it is back
// the service works again without a restart.
// Reading the board walks its index from the best row, also on a new database that grew busy
// before autovacuum first looked at it: a plan that sorts every row costs a hundred times more.
TEST(PostgresPlanTest, ANewDatabasesBoardIsReadAlongItsIndex) {
    TestDatabase database(Backend::Postgres);
    ASSERT_TRUE(database.Ok());
    ASSERT_TRUE(database.Open(TestRules()));
    // A busy first minute: thousands of shown rows below the board.
    database.Exec("INSERT INTO board(name, score, state) SELECT 'R', n % 500, 0 FROM generate_series(1, 5000) n");
    database.Exec(R"(CREATE FUNCTION board_read_plan() RETURNS text LANGUAGE plpgsql AS $$
        DECLARE line text; plan text := '';
        BEGIN
          FOR line IN EXECUTE 'EXPLAIN SELECT id, name, score FROM board WHERE state = 0 '
                              'ORDER BY score DESC, id LIMIT 100' LOOP
            plan := plan || line || ' ';
          END LOOP;
          RETURN plan;
        END $$)");
    EXPECT_GT(database.Number("SELECT position('Index Scan using board_rank' IN board_read_plan())"), 0);
    EXPECT_EQ(database.Number("SELECT position('Sort' IN board_read_plan())"), 0);
}

TEST(PostgresReconnectTest, TheServiceWorksAgainAfterTheDatabaseRestarts) {
    PostgresServer server;
    ASSERT_TRUE(server.Ok());
    PostgresDatabase database(server.Folder());
    ASSERT_TRUE(database.Ok());
    std::string error;
    auto store = OpenStore(database.Uri(), StoreOptions{2}, error);
    auto board = store ? Highscores::Start(std::move(store), TestRules(), error) : nullptr;
    ASSERT_TRUE(board) << error;
    const auto issued = board->IssueList("10.0.0.1", kNow, Keys({7}));
    ASSERT_TRUE(issued);
    const auto upload = Swap(issued->board->entries, {{"ABC", 0}}, {{"RE", 500}});

    // Tries an operation every 100 ms for up to 10 s until it works; how many tries it took.
    const auto tries = [](const std::function<bool()>& works) {
        for (int attempt = 1; attempt <= 100; ++attempt) {
            if (works()) {
                return attempt;
            }
            std::this_thread::sleep_for(100ms);
        }
        return 0;
    };

    ASSERT_TRUE(server.Restart());
    EXPECT_GT(tries([&] { return board->ApplySave(7, upload, "10.0.0.1", kNow).status == SaveStatus::Saved; }), 0);
    EXPECT_GT(tries([&] { return board->IssueList("10.0.0.1", kNow, &RandomKey).has_value(); }), 0);

    ASSERT_TRUE(server.Halt());
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(board->IssueList("10.0.0.1", kNow, &RandomKey));
    EXPECT_EQ(board->ApplySave(7, upload, "10.0.0.1", kNow).status, SaveStatus::Failed);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    ASSERT_TRUE(server.Resume());
    EXPECT_GT(tries([&] { return board->IssueList("10.0.0.1", kNow, &RandomKey).has_value(); }), 0);
    const auto saves = board->RecentSaves(10);
    ASSERT_TRUE(saves);
    ASSERT_EQ(saves->size(), 1u); // the save made while reconnecting, once
    EXPECT_EQ(P((*saves)[0].added), P(Entries{{"RE", 500}}));
}

// Saves stream in from two services until the database server crashes: every save either
// service answered is on the board after the server came back.
TEST(PostgresCrashTest, EverySaveAnsweredBeforeTheDatabaseServerCrashesSurvivesIt) {
    PostgresServer server;
    ASSERT_TRUE(server.Ok());
    PostgresDatabase database(server.Folder());
    ASSERT_TRUE(database.Ok());
    std::vector<std::unique_ptr<Highscores>> boards;
    for (int i = 0; i < 2; ++i) {
        std::string error;
        auto store = OpenStore(database.Uri(), StoreOptions{2}, error);
        boards.push_back(store ? Highscores::Start(std::move(store), TestRules(), error) : nullptr);
        ASSERT_TRUE(boards.back()) << error;
    }
    AnsweredSaves answered;
    std::vector<std::thread> savers;
    for (int s = 0; s < 4; ++s) {
        savers.emplace_back([&, s] {
            auto& board = *boards[static_cast<std::size_t>(s % 2)];
            const std::int32_t key = 100 + s;
            const auto issued = board.IssueList("10.0.0.1", kNow, Keys({key}));
            if (!issued) {
                return;
            }
            Entries list = issued->board->entries;
            for (std::int32_t i = 0; i < 1000; ++i) {
                const std::int32_t score = 10000 * (s + 1) + i;
                list = Played(list, {{"C", score}});
                if (board.ApplySave(key, list, "10.0.0.1", kNow).status != SaveStatus::Saved) {
                    return;
                }
                answered.Add(score);
            }
        });
    }
    ASSERT_TRUE(answered.WaitFor(40, 20s));
    ASSERT_TRUE(server.Crash());
    for (auto& saver : savers) {
        saver.join();
    }
    ASSERT_TRUE(server.Resume());
    std::optional<std::vector<TrackedRow>> rows;
    for (int attempt = 0; attempt < 100 && !rows; ++attempt) {
        rows = boards[0]->Rows(RowFilter{});
        if (!rows) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(rows);
    std::set<std::int32_t> stored;
    for (const auto& row : *rows) {
        stored.insert(row.entry.score);
    }
    for (const auto score : answered.Scores()) {
        EXPECT_TRUE(stored.contains(score)) << "answered save of " << score << " lost";
    }
}

TEST(DatabaseDisplayTest, APasswordInAUriIsNeverShown) {
    struct Case {
        const char* given;
        const char* shown;
    };
    const Case cases[] = {
        {"./highscores.sqlite", "./highscores.sqlite"},
        {"postgresql://db.example/scores", "postgresql://db.example/scores"},
        {"postgresql://scores@db.example/scores", "postgresql://scores@db.example/scores"},
        {"postgresql://scores:s3cr%40t@db.example:5433/scores", "postgresql://scores:***@db.example:5433/scores"},
        {"postgres://u:p@h", "postgres://u:***@h"},
        {"postgresql:///scores?host=/run/pg&password=s3cret&user=u",
         "postgresql:///scores?host=/run/pg&password=***&user=u"},
        {"postgresql://u:a@b@h/d?password=x", "postgresql://u:***@h/d?password=***"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DatabaseForDisplay(c.given), c.shown) << c.given;
    }
}

} // namespace
} // namespace service::test
