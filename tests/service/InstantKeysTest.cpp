// Keys handed out from memory on SQLite: the window in which the board in memory is trusted, the
// rows that follow the keys, and what becomes of them when a transaction fails.
#include "ForwardingTransaction.h"
#include "RawDatabase.h"
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"

#include "service/storage/sqlite/KeyBook.h"
#include "service/storage/sqlite/SqliteStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace service::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr UnixTime kNow = 1'700'000'000;
constexpr UnixTime kTtl = 3600;

KeyClaim ClaimOf(std::int32_t key, UnixTime at = kNow) {
    return KeyClaim{key, at, at - kTtl, "10.0.0.1"};
}

// A book whose clock the test moves, loaded with no keys and a committed board, version 5.
class KeyBookTest : public ::testing::Test {
protected:
    Clock::time_point now{};
    KeyBook book{100ms, [this] { return now; }};

    void SetUp() override {
        book.Load(LiveKeys(), 10);
        book.Committed(5, now);
    }

    InstantClaim Claim(std::int32_t key, std::int64_t version = 5, UnixTime at = kNow) {
        bool recordDue = false;
        return book.Claim(ClaimOf(key, at), version, recordDue);
    }
};

TEST_F(KeyBookTest, HandsOutWhileTheBoardWasLookedAtLately) {
    using Step = std::function<void(Clock::time_point&, KeyBook&)>;
    const struct {
        const char* what;
        Step before;
        bool issued;
    } cases[] = {
        {"just committed", [](Clock::time_point&, KeyBook&) {}, true},
        {"at the end of the window", [](Clock::time_point& t, KeyBook&) { t += 100ms; }, true},
        {"past the window", [](Clock::time_point& t, KeyBook&) { t += 101ms; }, false},
        {"looked at again", [](Clock::time_point& t, KeyBook& b) { t += 1s, b.Committed(5, t); }, true},
        {"a board no longer of now", [](Clock::time_point& t, KeyBook& b) { b.Committed(6, t); }, false},
        {"after a failed transaction", [](Clock::time_point&, KeyBook& b) { b.Unload(); }, false},
        {"after closing", [](Clock::time_point&, KeyBook& b) { b.Close(); }, false},
    };
    std::int32_t key = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeyBook fresh{100ms, [this] { return now; }};
        now = {};
        fresh.Load(LiveKeys(), 10);
        fresh.Committed(5, now);
        c.before(now, fresh);
        EXPECT_EQ(fresh.Version() == std::optional<std::int64_t>(5), c.issued);
        bool recordDue = false;
        EXPECT_EQ(fresh.Claim(ClaimOf(++key), 5, recordDue),
                  c.issued ? InstantClaim::Issued : InstantClaim::Unavailable);
    }
}

TEST(KeyBookUnloaded, HandsOutNothingBeforeTheKeysAreLoadedOrABoardCommitted) {
    KeyBook book;
    bool recordDue = false;
    EXPECT_FALSE(book.Version());
    EXPECT_EQ(book.Claim(ClaimOf(1), 1, recordDue), InstantClaim::Unavailable);
    EXPECT_FALSE(book.ClaimWithin(ClaimOf(1), 1)); // not inside a transaction either
    book.Committed(1, Clock::now());
    EXPECT_EQ(book.Claim(ClaimOf(1), 1, recordDue), InstantClaim::Unavailable);
    book.Load(LiveKeys(), 1);
    EXPECT_EQ(book.Claim(ClaimOf(1), 1, recordDue), InstantClaim::Issued);
}

TEST_F(KeyBookTest, ANumberHeldByALiveKeyIsTakenAndAnExpiredOneFree) {
    ASSERT_EQ(Claim(7), InstantClaim::Issued);
    EXPECT_EQ(Claim(7), InstantClaim::Taken);
    EXPECT_EQ(Claim(7, 5, kNow + kTtl), InstantClaim::Taken); // live up to its last second
    EXPECT_EQ(Claim(7, 5, kNow + kTtl + 1), InstantClaim::Issued);
    const auto holder = book.Find(7);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->issuedAt, kNow + kTtl + 1);
}

TEST_F(KeyBookTest, OnlyTheFirstUnwrittenKeyAsksForATransaction) {
    bool first = false;
    bool second = false;
    ASSERT_EQ(book.Claim(ClaimOf(1), 5, first), InstantClaim::Issued);
    ASSERT_EQ(book.Claim(ClaimOf(2), 5, second), InstantClaim::Issued);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    const auto taken = book.TakeUnwritten();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].id, 10); // the ids go on from the file's
    EXPECT_EQ(taken[1].id, 11);
    EXPECT_EQ(taken[1].key, 2);
    EXPECT_EQ(taken[1].version, 5);
    EXPECT_EQ(taken[1].client, "10.0.0.1");
    bool third = false;
    ASSERT_EQ(book.Claim(ClaimOf(3), 5, third), InstantClaim::Issued);
    EXPECT_TRUE(third); // the two before are being written: this one needs a transaction of its own
}

TEST_F(KeyBookTest, KeysOfAFailedTransactionAreWrittenAgainInTheOrderTheyCame) {
    ASSERT_EQ(Claim(1), InstantClaim::Issued);
    ASSERT_EQ(Claim(2), InstantClaim::Issued);
    ASSERT_EQ(book.TakeUnwritten().size(), 2u); // a transaction writes them
    ASSERT_EQ(Claim(3), InstantClaim::Issued);  // meanwhile
    book.Unload();                              // and the transaction fails

    // The file still holds none of them: loaded again, they are live beside the file's keys.
    LiveKeys fileKeys;
    fileKeys.Add(9, LiveKey{4, kNow, 5});
    book.Load(std::move(fileKeys), 5);
    for (const std::int32_t key : {9, 1, 2, 3}) {
        EXPECT_TRUE(book.Find(key)) << key;
    }
    const auto again = book.TakeUnwritten();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].key, 1);
    EXPECT_EQ(again[1].key, 2);
    EXPECT_EQ(again[2].key, 3);
    EXPECT_EQ(again[0].id, 10);
    book.Committed(5, now);
    ASSERT_EQ(Claim(4), InstantClaim::Issued);
    EXPECT_EQ(book.TakeUnwritten().front().id, 13); // no id given twice
    book.Committed(5, now);

    // Closing hands back what no transaction wrote, and nothing more is handed out.
    ASSERT_EQ(Claim(5), InstantClaim::Issued);
    const auto last = book.Close();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].key, 5);
    EXPECT_EQ(Claim(6), InstantClaim::Unavailable);
}

// --- on a SQLite file ----------------------------------------------------------------------

// The file's connection, whose next commit can be made to fail.
class FailingConnection final : public ForwardingConnection {
public:
    FailingConnection(std::unique_ptr<StoreConnection> inner, std::atomic<bool>& failCommit)
        : ForwardingConnection(std::move(inner)), failCommit_(failCommit) {}
    bool Commit() override { return !failCommit_.exchange(false) && ForwardingConnection::Commit(); }

private:
    std::atomic<bool>& failCommit_;
};

class InstantKeysOnSqlite : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = (dir.Path() / "h.sqlite").string();
    std::atomic<bool> failCommit{false};
    std::unique_ptr<Highscores> board;
    std::int32_t firstKey = 1000;

    void Open(Clock::duration trustedFor = 1h) {
        std::string error;
        auto sqlite = SqliteStore::Open(path, error, trustedFor);
        ASSERT_TRUE(sqlite) << error;
        board = Highscores::Start(std::make_unique<WrappingStore>(std::move(sqlite),
                                                                  [this](std::unique_ptr<StoreConnection> connection) {
                                                                      return std::make_unique<FailingConnection>(
                                                                          std::move(connection), failCommit);
                                                                  }),
                                  TestRules(kTtl), error);
        ASSERT_TRUE(board) << error;
        // The first download loads the keys in a transaction; from then on they are in memory.
        ASSERT_TRUE(board->IssueList("10.0.0.1", kNow, Keys({firstKey++})));
    }

    std::int64_t KeyRows(std::int32_t key) {
        RawDatabase raw(path);
        return raw.Number("SELECT COUNT(*) FROM issued_keys WHERE key = " + std::to_string(key));
    }
};

TEST_F(InstantKeysOnSqlite, ASaveRightAfterTheDownloadFindsItsKey) {
    Open();
    const auto issued = board->IssueList("10.0.0.1", kNow, Keys({7}));
    ASSERT_TRUE(issued);
    EXPECT_EQ(issued->key, 7);
    EXPECT_EQ(P(issued->board->entries), P(RowsOf(*board->Board())));

    const auto saved = board->ApplySave(7, Swap(DefaultList(), {{"ABC", 0}}, {{"NOW", 500}}), "10.0.0.1", kNow);
    EXPECT_EQ(saved.status, SaveStatus::Saved);
    EXPECT_EQ(KeyRows(7), 1);
    EXPECT_EQ(P(RowsOf(*board->Board()).front()), P({"NOW", 500}));
}

TEST_F(InstantKeysOnSqlite, AnAnswerDoesNotWaitForTheTransactionThatWritesItsKey) {
    Open();
    // The test holds the file's write lock: no transaction of the service can begin.
    RawDatabase holder(path);
    holder.Exec("BEGIN IMMEDIATE");
    const auto issued = board->IssueList("10.0.0.1", kNow, Keys({8}));
    ASSERT_TRUE(issued);
    EXPECT_EQ(issued->key, 8);
    EXPECT_EQ(KeyRows(8), 0);
    holder.Exec("COMMIT");
    ASSERT_TRUE(board->Board()); // runs after the transaction that writes the key
    EXPECT_EQ(KeyRows(8), 1);
}

TEST_F(InstantKeysOnSqlite, KeysAFailedTransactionWroteAreWrittenByTheNextAndStillTakeSaves) {
    Open();
    // The first transaction after the test's lock writes key 9 first, and fails.
    RawDatabase holder(path);
    holder.Exec("BEGIN IMMEDIATE");
    ASSERT_TRUE(board->IssueList("10.0.0.1", kNow, Keys({9})));
    failCommit = true;
    std::promise<void> read;
    board->BoardAsync([&read](std::optional<BoardRows>) { read.set_value(); });
    holder.Exec("COMMIT");
    read.get_future().wait();
    EXPECT_FALSE(failCommit);

    EXPECT_EQ(board->ApplySave(9, DefaultList(), "10.0.0.1", kNow).status, SaveStatus::Saved);
    EXPECT_EQ(KeyRows(9), 1);
    EXPECT_EQ(KeyRows(1000), 1);
}

TEST_F(InstantKeysOnSqlite, KeysStillWaitingForTheirRowAreWrittenWhenTheBoardCloses) {
    Open();
    // The transaction that would write the key waits for the test's lock, then fails.
    RawDatabase holder(path);
    holder.Exec("BEGIN IMMEDIATE");
    ASSERT_TRUE(board->IssueList("10.0.0.1", kNow, Keys({10})));
    failCommit = true;
    holder.Exec("COMMIT");
    board.reset();
    EXPECT_FALSE(failCommit);
    EXPECT_EQ(KeyRows(10), 1);

    Open();
    EXPECT_EQ(board->ApplySave(10, DefaultList(), "10.0.0.1", kNow).status, SaveStatus::Saved);
}

// Key ids go on from the largest ever given, also once every key was forgotten and the service
// started again: saves' records name their key's row.
TEST_F(InstantKeysOnSqlite, KeyIdsGoOnAfterEveryKeyWasForgotten) {
    Open();
    ASSERT_TRUE(board->IssueList("10.0.0.1", kNow, Keys({20})));
    ASSERT_TRUE(board->Board()); // the key's row is written
    const auto largest = RawDatabase(path).Number("SELECT max(id) FROM issued_keys");
    ASSERT_GT(largest, 0);
    // Long after, a save's pruning forgets every key.
    EXPECT_EQ(board->ApplySave(20, DefaultList(), "10.0.0.1", kNow + kTtl + 1).status, SaveStatus::UnknownKey);
    ASSERT_EQ(RawDatabase(path).Number("SELECT COUNT(*) FROM issued_keys"), 0);

    board.reset();
    Open(); // hands out a key
    ASSERT_TRUE(board->Board());
    EXPECT_GT(RawDatabase(path).Number("SELECT min(id) FROM issued_keys"), largest);
}

// A moderation command changes the file beside the service: a download after the window in
// which the board in memory is trusted hands out the changed board.
TEST_F(InstantKeysOnSqlite, AChangeByAModerationCommandReachesDownloadsOnceTheWindowPassed) {
    Open(KeyBook::kTrustedFor);
    const auto top = RowsOf(*board->Board()).front();
    const auto run = RunServiceTool({"--db", path, "remove", "1"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::this_thread::sleep_for(KeyBook::kTrustedFor + 20ms);

    const auto issued = board->IssueList("10.0.0.1", kNow, Keys({11}));
    ASSERT_TRUE(issued);
    EXPECT_NE(P(issued->board->entries.front()), P(top));
    EXPECT_EQ(P(issued->board->entries), P(RowsOf(*board->Board())));
}

} // namespace
} // namespace service::test
