// Rules of the stored board that a wrong line in the storage or the batch would break without
// any other test noticing: the per-key allowance inside one batch, how long saves and retired
// board versions are kept, the moderation command on the last rank, how durable each commit
// is, and a save that meets a deadlock on PostgreSQL.
#include "ForwardingTransaction.h"
#include "RawDatabase.h"
#include "ServiceProcess.h"
#include "TestDatabase.h"

#include "service/storage/postgres/PgConnection.h"
#include "service/storage/sqlite/SqliteConnection.h"
#include "service/storage/sqlite/SqliteStore.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace service::test {
namespace {

using namespace std::chrono_literals;

constexpr UnixTime kNow = 1'700'000'000;

std::unique_ptr<PgConnection> PgSession(const std::string& uri) {
    std::string error;
    auto session = PgConnection::Connect(uri, 10s, error);
    EXPECT_TRUE(session) << error;
    return session;
}

bool PgScript(PgConnection& session, const std::string& sql, std::chrono::milliseconds timeout = 10s) {
    std::string error;
    const bool done = session.ExecuteScript(sql.c_str(), timeout, error);
    EXPECT_TRUE(done) << error << "\n" << sql;
    return done;
}

// What the board's writer takes first, held by a connection of the test's own: the requests
// queued meanwhile wait, and then run as one batch.
class BoardWriteHold {
public:
    explicit BoardWriteHold(TestDatabase& database) {
        if (database.Kind() == Backend::Sqlite) {
            sqlite_ = std::make_unique<RawDatabase>(database.Location());
            sqlite_->Exec("BEGIN IMMEDIATE"); // the writer waits in its own BEGIN IMMEDIATE
        } else {
            postgres_ = PgSession(database.Location());
            held_ = postgres_ && PgScript(*postgres_, "BEGIN; SELECT version FROM board_head WHERE id = 1 FOR UPDATE");
        }
    }
    bool Held() const { return sqlite_ != nullptr || held_; }
    void Release() {
        if (sqlite_) {
            sqlite_->Exec("COMMIT");
        } else if (held_) {
            PgScript(*postgres_, "COMMIT");
        }
    }

private:
    std::unique_ptr<RawDatabase> sqlite_;
    std::unique_ptr<PgConnection> postgres_;
    bool held_ = false;
};

class StorageRules : public ::testing::TestWithParam<Backend> {
protected:
    TestDatabase database{GetParam()};
    BoardRules rules = TestRules();
    std::unique_ptr<Highscores> board;

    void SetUp() override { ASSERT_TRUE(database.Ok()); }

    void Open() {
        board.reset();
        board = database.Open(rules);
        ASSERT_TRUE(board);
    }

    // Pruning runs on the board's connection, a download on another one (PostgreSQL): a save
    // there after it is answered once that pruning is done.
    void IssueAndWaitForPruning(std::int32_t key, UnixTime at) {
        const auto issued = board->IssueList("10.0.0.1", at, Keys({key}));
        ASSERT_TRUE(issued);
        ASSERT_EQ(board->ApplySave(key, issued->board->entries, "10.0.0.1", at).status, SaveStatus::Saved);
    }

    std::future<SaveOutcome> QueueSave(std::int32_t key, const Entries& upload, UnixTime at) {
        auto promise = std::make_shared<std::promise<SaveOutcome>>();
        auto outcome = promise->get_future();
        board->ApplySaveAsync(key, upload, "10.0.0.1", at,
                              [promise](SaveOutcome result) { promise->set_value(std::move(result)); });
        return outcome;
    }
};

// Three saves of one key wait behind a held board and so run in one batch: with one save a
// minute the first is saved and the other two are charged against it, not against the stored
// allowance that none of them has spent yet.
TEST_P(StorageRules, SavesOfOneKeyInOneBatchAreChargedAgainstEachOther) {
    rules.savesPerKeyPerMinute = 1;
    Open();
    ASSERT_TRUE(board->IssueList("10.0.0.1", kNow, Keys({1, 2})));
    ASSERT_TRUE(board->IssueList("10.0.0.1", kNow, Keys({2})));

    BoardWriteHold hold(database);
    ASSERT_TRUE(hold.Held());
    auto blocker = QueueSave(2, DefaultList(), kNow); // taken by the writer, which waits for the hold
    std::this_thread::sleep_for(300ms);
    std::vector<std::future<SaveOutcome>> queued;
    for (std::int32_t game = 0; game < 3; ++game) {
        queued.push_back(QueueSave(1, Swap(DefaultList(), {{"ABC", 0}}, {{"G" + std::to_string(game), 500}}), kNow));
    }
    std::this_thread::sleep_for(100ms);
    hold.Release();

    EXPECT_EQ(blocker.get().status, SaveStatus::Saved);
    std::vector<SaveStatus> statuses;
    for (auto& one : queued) {
        statuses.push_back(one.get().status);
    }
    EXPECT_EQ(statuses, (std::vector<SaveStatus>{SaveStatus::Saved, SaveStatus::Refused, SaveStatus::Refused}));
    EXPECT_EQ(P(RowsOf(*board->Board()).front()), P({"G0", 500}));
    EXPECT_EQ(board->RecentSaves(10)->size(), 2u); // the blocker and the one of key 1
    EXPECT_EQ(board->ApplySave(1, DefaultList(), "10.0.0.1", kNow + 1).status, SaveStatus::Refused);
}

// The record of a save outlives its key: kept for --save-retention, not for the key lifetime.
TEST_P(StorageRules, SavesAreKeptForTheirRetentionNotForTheKeyLifetime) {
    rules = TestRules(100);
    rules.saveRetentionSeconds = 1000;
    Open();
    ASSERT_TRUE(board->IssueList("10.0.0.1", kNow, Keys({1})));
    ASSERT_EQ(board->ApplySave(1, Swap(DefaultList(), {{"ABC", 0}}, {{"OLD", 700}}), "10.0.0.1", kNow).status,
              SaveStatus::Saved);

    // Long after the key expired (pruning runs with the times the calls carry).
    IssueAndWaitForPruning(2, kNow + 500);
    EXPECT_EQ(database.Number("SELECT COUNT(*) FROM issued_keys"), 1); // key 1 is gone
    auto saves = board->RecentSaves(10);
    ASSERT_TRUE(saves);
    ASSERT_EQ(saves->size(), 2u);
    EXPECT_EQ(P((*saves)[1].added), P(Entries{{"OLD", 700}}));

    IssueAndWaitForPruning(3, kNow + 1001);
    saves = board->RecentSaves(10); // the one of kNow is past its 1000 s, the others not
    ASSERT_EQ(saves->size(), 2u);
    EXPECT_EQ((*saves)[0].key, 3);
    EXPECT_EQ((*saves)[1].key, 2);
    EXPECT_EQ(database.Number("SELECT COUNT(*) FROM saves"), 2);
}

// `remove 100`, the last rank, as an operator types it beside the running board.
TEST_P(StorageRules, TheModerationCommandRemovesTheLastRank) {
    Open();
    ASSERT_TRUE(board->IssueList("10.0.0.1", kNow, Keys({1})));
    // "ABC 0" drops out: "ABC 1" is last, and the refill row will be told from it.
    ASSERT_EQ(board->ApplySave(1, Swap(DefaultList(), {{"ABC", 0}}, {{"LST", 5}}), "10.0.0.1", kNow).status,
              SaveStatus::Saved);
    ASSERT_EQ(P(RowsOf(*board->Board()).back()), P({"ABC", 1}));

    const auto run = RunServiceTool({"--db", database.Location(), "remove", "100"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("removed rank 100"), std::string::npos) << run.out;

    const auto rows = RowsOf(*board->Board());
    ASSERT_EQ(rows.size(), kBoardSize);
    EXPECT_EQ(P(rows[kBoardSize - 2]), P({"ABC", 2}));
    EXPECT_EQ(P(rows.back()), P({"ABC", 0})); // the refill row
    EXPECT_EQ(P(rows[95]), P({"LST", 5}));
    // Rank 101 does not exist.
    EXPECT_NE(RunServiceTool({"--db", database.Location(), "remove", "101"}).exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, StorageRules, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return NameOf(info.param); });

// --- PostgreSQL ----------------------------------------------------------------------------

// A board version that stops being the board of now carries the time of the save that replaced
// it, and pruning keeps it for its grace (600 s) after that time: another service may have
// handed it out just before. One no key names is kept at 599 s and gone at 601 s.
TEST(StorageRulesPostgres, ARetiredVersionIsKeptForItsGraceAfterTheSave) {
    TestDatabase database(Backend::Postgres);
    ASSERT_TRUE(database.Ok());
    auto board = database.Open(TestRules(3600));
    ASSERT_TRUE(board);
    ASSERT_TRUE(board->IssueList("10.0.0.1", kNow, Keys({1})));
    ASSERT_EQ(board->ApplySave(1, Swap(DefaultList(), {{"ABC", 0}}, {{"ONE", 500}}), "10.0.0.1", kNow + 10).status,
              SaveStatus::Saved);
    const auto unnamed = database.Number("SELECT version FROM board_head");
    ASSERT_EQ(board
                  ->ApplySave(1, Swap(DefaultList(), {{"ABC", 0}, {"ABC", 1}}, {{"ONE", 500}, {"TWO", 400}}),
                              "10.0.0.1", kNow + 20)
                  .added.size(),
              1u);
    const auto retiredAt = "SELECT retired_at FROM board_versions WHERE id = " + std::to_string(unnamed);
    EXPECT_EQ(database.Number(retiredAt), kNow + 20);

    // A save after each download is answered once the pruning its time brought is done.
    for (const auto& [key, at] : {std::pair{2, kNow + 20 + 599}, std::pair{3, kNow + 20 + 601}}) {
        const auto issued = board->IssueList("10.0.0.1", at, Keys({key}));
        ASSERT_TRUE(issued);
        ASSERT_EQ(board->ApplySave(key, issued->board->entries, "10.0.0.1", at).added.size(), 0u);
        EXPECT_EQ(database.Number(retiredAt), key == 2 ? kNow + 20 : -1)
            << (key == 2 ? "pruned within its grace" : "kept past its grace");
    }
}

// A real deadlock: the test's session holds key 1's row, the save locks the board and waits for
// that row, then the session asks for the board. PostgreSQL ends the save's transaction (it
// waited first) with 40P01; the save runs again once the session lets go, and lands.
TEST(StorageRulesPostgres, ASaveThatMeetsADeadlockIsRetriedAndSaved) {
    TestDatabase database(Backend::Postgres);
    ASSERT_TRUE(database.Ok());
    auto board = database.Open(TestRules(3600));
    ASSERT_TRUE(board);
    ASSERT_TRUE(board->IssueList("10.0.0.1", kNow, Keys({1})));
    const auto deadlocksBefore =
        database.Number("SELECT deadlocks FROM pg_stat_database WHERE datname = current_database()");

    auto session = PgSession(database.Location());
    ASSERT_TRUE(session);
    // Its own detection comes late, so the save's transaction is the one PostgreSQL ends.
    ASSERT_TRUE(PgScript(*session, "SET deadlock_timeout = '20s'; BEGIN; "
                                   "SELECT id FROM issued_keys WHERE key = 1 FOR UPDATE"));
    std::promise<SaveOutcome> saved;
    board->ApplySaveAsync(1, Swap(DefaultList(), {{"ABC", 0}}, {{"DLK", 800}}), "10.0.0.1", kNow,
                          [&saved](SaveOutcome outcome) { saved.set_value(std::move(outcome)); });
    std::this_thread::sleep_for(500ms); // the save holds the board and waits for the key's row
    ASSERT_TRUE(PgScript(*session, "SELECT version FROM board_head WHERE id = 1 FOR UPDATE", 30s))
        << "the session, not the save, was ended";
    ASSERT_TRUE(PgScript(*session, "ROLLBACK"));

    auto outcome = saved.get_future().get();
    EXPECT_EQ(outcome.status, SaveStatus::Saved);
    EXPECT_EQ(P(outcome.added), P(Entries{{"DLK", 800}}));
    EXPECT_EQ(P(RowsOf(*board->Board()).front()), P({"DLK", 800}));
    EXPECT_EQ(board->RecentSaves(10)->size(), 1u);
    // The deadlock happened (the statistics come with a delay of their own).
    std::int64_t deadlocks = deadlocksBefore;
    for (int wait = 0; wait < 100 && deadlocks == deadlocksBefore; ++wait) {
        std::this_thread::sleep_for(100ms);
        deadlocks = database.Number("SELECT deadlocks FROM pg_stat_database WHERE datname = current_database()");
    }
    EXPECT_GE(deadlocks, deadlocksBefore + 1);
}

// --- SQLite --------------------------------------------------------------------------------

// The SQLite file's one connection, wrapped so that each commit notes the synchronous setting
// its transaction ran with, as SQLite reports it.
class WatchedConnection final : public ForwardingConnection {
public:
    WatchedConnection(std::unique_ptr<StoreConnection> inner, std::vector<int>& commits)
        : ForwardingConnection(std::move(inner)), sqlite_(dynamic_cast<SqliteConnection&>(Inner())), commits_(commits) {
    }

    bool Commit() override {
        commits_.push_back(sqlite_.SynchronousSetting());
        return ForwardingConnection::Commit();
    }

private:
    SqliteConnection& sqlite_;
    std::vector<int>& commits_;
};

// An answered save survives a power cut (synchronous=FULL); a batch of downloads only needs to
// survive the process (NORMAL), and a save after it is FULL again.
TEST(StorageRulesSqlite, ASaveCommitsWithFullSyncAndADownloadWithNormal) {
    constexpr int kNormal = 1;
    constexpr int kFull = 2;
    TestDatabase database(Backend::Sqlite);
    std::vector<int> commits; // written by the storage's thread, read once each call returned
    std::string error;
    auto sqlite = SqliteStore::Open(database.Location(), error);
    ASSERT_TRUE(sqlite) << error;
    auto board = Highscores::Start(std::make_unique<WrappingStore>(
                                       std::move(sqlite),
                                       [&commits](std::unique_ptr<StoreConnection> connection) {
                                           return std::make_unique<WatchedConnection>(std::move(connection), commits);
                                       },
                                       false /* downloads go through a transaction, to see its commit */),
                                   TestRules(), error);
    ASSERT_TRUE(board) << error;
    EXPECT_EQ(commits, std::vector<int>{kFull}); // the new board's default rows

    struct Step {
        const char* what;
        std::function<bool()> run;
        int synchronous;
    };
    const Step steps[] = {
        {"download", [&] { return board->IssueList("10.0.0.1", kNow, Keys({1})).has_value(); }, kNormal},
        {"save", [&] { return board->ApplySave(1, DefaultList(), "10.0.0.1", kNow).status == SaveStatus::Saved; },
         kFull},
        {"second download", [&] { return board->IssueList("10.0.0.1", kNow, Keys({2})).has_value(); }, kNormal},
        {"removal", [&] { return board->RemoveRank(1, kNow).has_value(); }, kFull},
        {"board read", [&] { return board->Board().has_value(); }, kNormal},
    };
    for (const auto& step : steps) {
        commits.clear();
        ASSERT_TRUE(step.run()) << step.what;
        ASSERT_FALSE(commits.empty()) << step.what;
        EXPECT_EQ(commits.back(), step.synchronous) << step.what;
    }
}

} // namespace
} // namespace service::test
