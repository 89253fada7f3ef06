/*
 * Exercises StoreRunner against a fake store, so that how jobs are grouped, ordered, retried and
 * answered shows up as plain lists of numbers. NoteStore hands out numbered connections that write
 * down begin, commit and rollback, while the batch function given to the runner sees which jobs
 * came together. Several tests hold one batch back on a condition variable, queue more jobs
 * meanwhile and then let go. Stop has to come before the final comparisons, since it answers the
 * jobs still queued.
 */
#include "ForwardingTransaction.h"

#include "service/storage/StoreRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace service {
namespace {

using namespace std::chrono_literals;

// A connection that records its transactions; the operations are never asked for here.
class NoteConnection final : public test::ForwardingConnection {
public:
    NoteConnection(std::vector<std::string>& notes, std::mutex& mutex, int index)
        : ForwardingConnection(std::make_unique<test::FailingConnection>()), notes_(notes), mutex_(mutex),
          index_(index) {}
    bool Begin(bool durable) override { return Note(durable ? "begin durable" : "begin"); }
    bool Commit() override { return Note("commit") && !failCommits; }
    void Rollback() override { Note("rollback"); }
    // Each call uses up one clash and answers true until none are left: with 2 it says true, true,
    // false. The counter is mutable because asking is const.
    bool Clashed() const override { return clashes > 0 && clashes-- > 0; }

    bool failCommits = false;
    mutable int clashes = 0;
    int Index() const { return index_; }

private:
    bool Note(const std::string& what) {
        std::lock_guard lock(mutex_);
        notes_.push_back(std::to_string(index_) + " " + what);
        return true;
    }
    std::vector<std::string>& notes_;
    std::mutex& mutex_;
    int index_;
};

class NoteStore final : public Store {
public:
    explicit NoteStore(unsigned reading) : reading_(reading) {}
    unsigned ReadingConnections() const override { return reading_; }
    // Numbers connections from 0 in the order they are made and copies the settings as they stand
    // now, so a test has to set clashes before the runner connects. It never fails, so the error
    // text stays untouched.
    std::unique_ptr<StoreConnection> Connect(std::string&) override {
        auto connection = std::make_unique<NoteConnection>(notes, mutex, made++);
        connection->failCommits = failCommits;
        connection->clashes = clashes;
        return connection;
    }

    std::vector<std::string> notes;
    std::mutex mutex;
    int made = 0;
    bool failCommits = false;
    int clashes = 0;

private:
    unsigned reading_;
};

// Records how it was finished.
class NoteJob final : public StoreJob {
public:
    NoteJob(std::vector<int>& finished, std::mutex& mutex, int id, StoreLane lane = StoreLane::Board,
            bool alone = false, bool canWait = false)
        : finished_(finished), mutex_(mutex), id_(id), lane_(lane), alone_(alone), canWait_(canWait) {}
    StoreLane Lane() const override { return lane_; }
    // Even ids are durable, so a test picks by number whether a transaction has to begin durable.
    bool Durable() const override { return id_ % 2 == 0; }
    bool Alone() const override { return alone_; }
    bool CanWait() const override { return canWait_; }
    void Finish(bool committed) override {
        std::lock_guard lock(mutex_);
        // A refused or failed job leaves its id negated, such as -7 for 7. Id 0 looks the same
        // either way, so it shows only that the job was answered.
        finished_.push_back(committed ? id_ : -id_);
    }
    int Id() const { return id_; }

private:
    std::vector<int>& finished_;
    std::mutex& mutex_;
    int id_;
    StoreLane lane_;
    bool alone_;
    bool canWait_;
};

// Tells the test it was answered; its id is 0.
class AnsweringJob final : public StoreJob {
public:
    explicit AnsweringJob(std::promise<void>& answered) : answered_(answered) {}
    StoreLane Lane() const override { return StoreLane::Board; }
    bool Durable() const override { return false; }
    // A promise takes one value only, so a second answer to the same job would throw here.
    void Finish(bool) override { answered_.set_value(); }

private:
    std::promise<void>& answered_;
};

// Copies the ids out while the batch runs, so that the record does not depend on the jobs living
// on. A job that is no NoteJob counts as 0.
std::vector<int> Ids(std::span<StoreJob* const> jobs) {
    std::vector<int> ids;
    for (auto* job : jobs) {
        auto* note = dynamic_cast<NoteJob*>(job);
        ids.push_back(note != nullptr ? note->Id() : 0);
    }
    return ids;
}

TEST(StoreRunnerTest, JobsQueuedWhileABatchRunsFormTheNextAndStopAnswersThem) {
    NoteStore store(0);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<int>> batches;
    std::vector<int> finished;
    bool release = false;
    // The mutex is the one Finish takes, so this function has to give it up on returning before
    // the jobs can be answered.
    StoreRunner runner(store, [&](StoreTransaction&, std::span<StoreJob* const> jobs) {
        std::unique_lock lock(mutex);
        batches.push_back(Ids(jobs));
        changed.notify_all();
        changed.wait(lock, [&] { return release; }); // holds the first batch until told
        return true;
    });
    std::string error;
    ASSERT_TRUE(runner.Start(error)) << error;
    runner.Submit(std::make_unique<NoteJob>(finished, mutex, 1));
    {
        std::unique_lock lock(mutex);
        // Job 1 has to be inside its batch before more are queued; otherwise they could join it
        // and the split below would be down to luck.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return batches.size() == 1; }));
    }
    for (int id = 2; id <= 6; ++id) {
        runner.Submit(std::make_unique<NoteJob>(finished, mutex, id, id == 4 ? StoreLane::Reading : StoreLane::Board));
    }
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    runner.Stop(); // answers what is still queued before it returns
    // Without reading connections, reading jobs share the board's connection and its batches.
    EXPECT_EQ(batches, (std::vector<std::vector<int>>{{1}, {2, 3, 4, 5, 6}}));
    EXPECT_EQ(finished, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // Job 1 is odd and begins plainly. Jobs 2, 4 and 6 are durable, which makes the transaction
    // they share with 3 and 5 durable too.
    EXPECT_EQ(store.notes, (std::vector<std::string>{"0 begin", "0 commit", "0 begin durable", "0 commit"}));

    runner.Submit(std::make_unique<NoteJob>(finished, mutex, 7));
    EXPECT_EQ(finished.back(), -7); // refused at once once stopped
}

// Work nobody waits for is held back (here without end) until other work comes to share its
// transaction, or the runner stops.
TEST(StoreRunnerTest, WorkThatCanWaitWaitsForCompanyOrTheStop) {
    for (const bool companyComes : {true, false}) {
        SCOPED_TRACE(companyComes ? "other work comes" : "the runner stops");
        NoteStore store(0);
        std::mutex mutex;
        std::vector<std::vector<int>> batches;
        std::vector<int> finished;
        // The holding time of 24 hours is far longer than the test, so it cannot be what sets
        // these jobs going.
        StoreRunner runner(
            store,
            [&](StoreTransaction&, std::span<StoreJob* const> jobs) {
                std::lock_guard lock(mutex);
                batches.push_back(Ids(jobs));
                return true;
            },
            nullptr, 24h);
        std::string error;
        ASSERT_TRUE(runner.Start(error)) << error;
        runner.Submit(std::make_unique<NoteJob>(finished, mutex, 1, StoreLane::Board, false, true));
        runner.Submit(std::make_unique<NoteJob>(finished, mutex, 3, StoreLane::Board, false, true));
        std::this_thread::sleep_for(50ms); // time enough to run them, were they not held back
        {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(batches.empty());
        }
        if (companyComes) {
            std::promise<void> answered;
            runner.Submit(std::make_unique<AnsweringJob>(answered));
            // Waiting here makes sure the batch ran because company came, before Stop could set it
            // going.
            answered.get_future().wait(); // not held back a day
        }
        runner.Stop();
        std::lock_guard lock(mutex);
        ASSERT_FALSE(batches.empty());
        // The jobs held back keep their place ahead of the newcomer, whose id reads as 0.
        EXPECT_EQ(batches.front(), (companyComes ? std::vector<int>{1, 3, 0} : std::vector<int>{1, 3}));
        EXPECT_EQ(batches.size(), 1u);
        EXPECT_EQ(finished.front(), 1);
    }
}

TEST(StoreRunnerTest, JobsBeforeStartAreRefused) {
    NoteStore store(0);
    std::mutex mutex;
    std::vector<int> finished;
    StoreRunner runner(store, [](StoreTransaction&, std::span<StoreJob* const>) {
        ADD_FAILURE() << "no batch may run";
        return true;
    });
    runner.Submit(std::make_unique<NoteJob>(finished, mutex, 1));
    EXPECT_EQ(finished, (std::vector<int>{-1}));
}

TEST(StoreRunnerTest, AJobAloneGetsATransactionOfItsOwnAndItsFailureStaysThere) {
    NoteStore store(0);
    std::mutex mutex;
    std::vector<int> finished;
    std::vector<std::vector<int>> transactions;
    std::condition_variable held;
    bool holding = false;
    bool release = false;
    StoreRunner runner(store, [&](StoreTransaction&, std::span<StoreJob* const> jobs) {
        std::unique_lock lock(mutex);
        if (Ids(jobs) == std::vector<int>{0}) {
            holding = true;
            held.notify_all();
            held.wait(lock, [&] { return release; });
            return true;
        }
        transactions.push_back(Ids(jobs));
        // False makes the runner answer the batch as not committed. With no clash set on the store
        // it is not tried again, so {5} is listed once.
        return Ids(jobs) != std::vector<int>{5}; // the job alone fails
    });
    std::string error;
    ASSERT_TRUE(runner.Start(error)) << error;
    runner.Submit(std::make_unique<NoteJob>(finished, mutex, 0)); // holds the thread: the rest queue up
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(held.wait_for(lock, 10s, [&] { return holding; }));
    }
    for (int id = 3; id <= 7; ++id) {
        runner.Submit(std::make_unique<NoteJob>(finished, mutex, id, StoreLane::Board, id == 5));
    }
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    held.notify_all();
    runner.Stop();
    // Job 5 splits the queue in place: 3 and 4 are not merged with 6 and 7 around it, which keeps
    // the order of submission.
    EXPECT_EQ(transactions, (std::vector<std::vector<int>>{{3, 4}, {5}, {6, 7}}));
    EXPECT_EQ(finished, (std::vector<int>{0, 3, 4, -5, 6, 7}));
}

TEST(StoreRunnerTest, ATransactionThatClashedRunsAgainAFewTimesAtMost) {
    struct Case {
        int clashes;
        bool commits;
        int runs;
    };
    // With 2 clashes, clashesLeft reads 2, 1 and 0 over the runs, so the third succeeds. With 5 it
    // still reads 3 on the third run, and the runner gives up and answers -2.
    for (const auto c : {Case{0, true, 1}, Case{2, true, 3}, Case{5, false, 3}}) {
        NoteStore store(0);
        store.clashes = c.clashes;
        std::mutex mutex;
        std::vector<int> finished;
        int runs = 0;
        // Counts apart from the connection's own clashes: this one makes the batch fail, the other
        // tells the runner that the failure was a clash.
        int clashesLeft = c.clashes;
        StoreRunner runner(store, [&](StoreTransaction&, std::span<StoreJob* const>) {
            ++runs;
            return clashesLeft-- <= 0; // fails (with a clash) while clashes are left
        });
        std::string error;
        ASSERT_TRUE(runner.Start(error)) << error;
        runner.Submit(std::make_unique<NoteJob>(finished, mutex, 2));
        runner.Stop();
        EXPECT_EQ(runs, c.runs) << c.clashes;
        EXPECT_EQ(finished, (std::vector<int>{c.commits ? 2 : -2})) << c.clashes;
    }
}

TEST(StoreRunnerTest, ReadingJobsGoOnWhileTheBoardsConnectionIsBusy) {
    NoteStore store(2);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> finished;
    bool boardBusy = false;
    bool release = false;
    StoreRunner runner(store, [&](StoreTransaction& transaction, std::span<StoreJob* const> jobs) {
        std::unique_lock lock(mutex);
        // NoteStore's connection is itself the transaction passed in, so the cast can ask for its
        // number; the board's is expected to be made first.
        const bool onBoard = static_cast<NoteConnection&>(transaction).Index() == 0;
        EXPECT_EQ(onBoard, static_cast<NoteJob*>(jobs[0])->Lane() == StoreLane::Board);
        if (onBoard) {
            boardBusy = true;
            changed.notify_all();
            // Waiting gives the mutex back, without which the reading batches and Finish could not
            // go on.
            changed.wait(lock, [&] { return release; });
        }
        return true;
    });
    std::string error;
    ASSERT_TRUE(runner.Start(error)) << error;
    // Two reading connections and the board's.
    EXPECT_EQ(store.made, 3);
    runner.Submit(std::make_unique<NoteJob>(finished, mutex, 1));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return boardBusy; }));
    }
    for (int id = 2; id <= 5; ++id) {
        runner.Submit(std::make_unique<NoteJob>(finished, mutex, id, StoreLane::Reading));
    }
    const auto readingDone = [&] {
        std::lock_guard lock(mutex);
        return finished.size() == 4;
    };
    // Finish wakes nobody, so this polls, for 1000 rounds of 10 ms or about 10 seconds at most.
    for (int wait = 0; wait < 1000 && !readingDone(); ++wait) {
        std::this_thread::sleep_for(10ms);
    }
    {
        std::lock_guard lock(mutex);
        // A set, as two reading connections may finish their jobs in either order.
        EXPECT_EQ(std::set<int>(finished.begin(), finished.end()), (std::set<int>{2, 3, 4, 5}));
        release = true;
    }
    changed.notify_all();
    runner.Stop();
    // The board's job was held until the four reading jobs were checked, so its answer has to be
    // last.
    EXPECT_EQ(finished.back(), 1);
}

} // namespace
} // namespace service
