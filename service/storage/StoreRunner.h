#pragma once

#include "service/storage/Store.h"
#include "service/storage/StoreObserver.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace service {

// Which connections may run a job: the one that changes the board, or those that only read it
// and hand out keys.
enum class StoreLane { Board, Reading };

// One unit of work for the database: run in a transaction with others, answered after it.
class StoreJob {
public:
    virtual ~StoreJob() = default;
    virtual StoreLane Lane() const = 0;
    // Needs the commit to reach the disk (not only the operating system) before it is answered.
    virtual bool Durable() const = 0;
    // Runs in a transaction of its own, so its failure takes nothing else with it.
    virtual bool Alone() const { return false; }
    // Nobody waits for it: it waits a moment for other work to share its transaction with.
    virtual bool CanWait() const { return false; }
    // Runs once after the transaction: `committed` is true when the transaction committed.
    virtual void Finish(bool committed) = 0;
};

// Runs the jobs of one transaction in order; false when the transaction must not commit.
using BatchWork = std::function<bool(StoreTransaction&, std::span<StoreJob* const>)>;

// Group commit on every connection: a thread per connection takes everything queued on its
// lane since its last round as one batch and hands it to `work` in one transaction, which
// commits once; then each job is finished. So many callers share one commit, and under load a
// batch grows instead of the queue. A batch that clashed with another transaction is run again
// (a few times at most). A batch of work nobody waits for is held back a moment (kGathering)
// unless other work comes, so such work costs a transaction now and then, not one each.
class StoreRunner {
public:
    static constexpr std::chrono::milliseconds kGathering{10};

    // `observer` (none: nothing is told) outlives the runner. `gathering`: how long work that
    // can wait is held back.
    StoreRunner(Store& store, BatchWork work, StoreObserver* observer = nullptr,
                std::chrono::steady_clock::duration gathering = kGathering);
    StoreRunner(const StoreRunner&) = delete;
    StoreRunner& operator=(const StoreRunner&) = delete;
    ~StoreRunner(); // Stop()

    // Opens the connections and starts their threads; false with the reason in `error`.
    bool Start(std::string& error);

    // Queues `job`; when the runner is not running it is finished at once as not committed.
    void Submit(std::unique_ptr<StoreJob> job);

    // Runs what is still queued, then ends the threads. Later jobs are refused.
    void Stop();

private:
    struct Lane {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::unique_ptr<StoreJob>> queued;
        bool running = false;
        bool stopping = false;
    };

    void Work(Lane& lane, StoreConnection& connection);
    void RunBatch(StoreConnection& connection, std::span<StoreJob* const> jobs);
    void RunTransaction(StoreConnection& connection, std::span<StoreJob* const> jobs);
    bool Commit(StoreConnection& connection, std::size_t jobs);
    Lane& LaneOf(const StoreJob& job);

    Store& store_;
    BatchWork work_;
    StoreObserver* observer_;
    const std::chrono::steady_clock::duration gathering_;
    Lane board_;
    Lane reading_;
    bool readingOwnLane_ = false;
    std::vector<std::unique_ptr<StoreConnection>> connections_;
    std::vector<std::thread> threads_;
};

} // namespace service
