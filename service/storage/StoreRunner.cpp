/*
 * Carries jobs from the callers' threads to the connections' threads and answers them. Submit puts
 * a job on a lane, a thread bound to one connection takes all the lane holds, RunBatch cuts that
 * into transactions, and RunTransaction finishes the jobs once the outcome is known. Callers and
 * threads meet in the lanes, each under its own mutex. Start has to be done before jobs are
 * submitted, since LaneOf reads readingOwnLane_ without a lock.
 */
#include "service/storage/StoreRunner.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace service {
namespace {

// A clash (a deadlock, a key row deleted under a new key) is rare and brief: a few more tries.
constexpr int kAttempts = 3;

} // namespace

StoreRunner::StoreRunner(Store& store, BatchWork work, StoreObserver* observer,
                         std::chrono::steady_clock::duration gathering)
    : store_(store), work_(std::move(work)), observer_(observer), gathering_(gathering) {}

StoreRunner::~StoreRunner() {
    Stop();
}

bool StoreRunner::Start(std::string& error) {
    const unsigned reading = store_.ReadingConnections();
    // The first connection serves board_ and the others reading_: with two reading connections,
    // three are opened and numbers 1 and 2 share one lane.
    for (unsigned i = 0; i < 1 + reading; ++i) {
        auto connection = store_.Connect(error);
        if (!connection) {
            connections_.clear();
            return false;
        }
        connections_.push_back(std::move(connection));
    }
    readingOwnLane_ = reading > 0;
    for (auto* lane : {&board_, &reading_}) {
        std::lock_guard lock(lane->mutex);
        lane->running = lane == &board_ || readingOwnLane_;
    }
    try {
        for (std::size_t i = 0; i < connections_.size(); ++i) {
            Lane& lane = i == 0 ? board_ : reading_;
            // The thread only borrows its connection: connections_ owns it, and Stop clears that
            // list after joining the threads.
            threads_.emplace_back([this, &lane, connection = connections_[i].get()] { Work(lane, *connection); });
        }
    } catch (const std::system_error&) {
        error = "cannot start the storage's threads";
        Stop();
        return false;
    }
    return true;
}

StoreRunner::Lane& StoreRunner::LaneOf(const StoreJob& job) {
    return job.Lane() == StoreLane::Reading && readingOwnLane_ ? reading_ : board_;
}

void StoreRunner::Submit(std::unique_ptr<StoreJob> job) {
    Lane& lane = LaneOf(*job);
    {
        // Stop sets `stopping` under this same mutex, so a job is either queued before that and
        // still run, or refused below; none is left unanswered.
        std::lock_guard lock(lane.mutex);
        if (lane.running && !lane.stopping) {
            lane.queued.push_back(std::move(job));
            lane.wake.notify_one();
            return;
        }
    }
    // Outside the lock, so that a Finish which submits another job does not lock the same mutex
    // twice.
    job->Finish(false);
}

void StoreRunner::Stop() {
    for (auto* lane : {&board_, &reading_}) {
        std::lock_guard lock(lane->mutex);
        lane->stopping = true;
        lane->wake.notify_all();
    }
    for (auto& thread : threads_) {
        thread.join();
    }
    threads_.clear();
    connections_.clear();
    for (auto* lane : {&board_, &reading_}) {
        std::lock_guard lock(lane->mutex);
        lane->running = false;
    }
}

void StoreRunner::Work(Lane& lane, StoreConnection& connection) {
    std::vector<std::unique_ptr<StoreJob>> batch;
    std::vector<StoreJob*> jobs;
    while (true) {
        {
            std::unique_lock lock(lane.mutex);
            lane.wake.wait(lock, [&lane] { return !lane.queued.empty() || lane.stopping; });
            if (lane.queued.empty()) {
                return; // stopping, and everything queued has been answered
            }
            const auto allCanWait = [&lane] {
                return std::ranges::all_of(lane.queued, [](const auto& job) { return job->CanWait(); });
            };
            // A job that cannot wait ends the pause early. On a lane shared by several threads
            // another one may take the queue meanwhile; the batch is then empty and RunTransaction
            // returns without a transaction.
            if (allCanWait()) {
                lane.wake.wait_for(lock, gathering_, [&] { return lane.stopping || !allCanWait(); });
            }
            batch.assign(std::make_move_iterator(lane.queued.begin()), std::make_move_iterator(lane.queued.end()));
            lane.queued.clear();
        }
        jobs.clear();
        for (const auto& job : batch) {
            jobs.push_back(job.get());
        }
        RunBatch(connection, jobs);
        batch.clear();
    }
}

// Keeps the queue's order: of A, B, C, D with only C alone, the transactions are {A, B}, {C} and
// {D}. A span may be empty, as when the first job is alone.
void StoreRunner::RunBatch(StoreConnection& connection, std::span<StoreJob* const> jobs) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i]->Alone()) {
            RunTransaction(connection, jobs.subspan(begin, i - begin));
            RunTransaction(connection, jobs.subspan(i, 1));
            begin = i + 1;
        }
    }
    RunTransaction(connection, jobs.subspan(begin));
}

bool StoreRunner::Commit(StoreConnection& connection, std::size_t jobs) {
    if (observer_ == nullptr) {
        return connection.Commit();
    }
    const auto start = std::chrono::steady_clock::now();
    if (!connection.Commit()) {
        return false;
    }
    observer_->Committed(jobs, std::chrono::steady_clock::now() - start);
    return true;
}

void StoreRunner::RunTransaction(StoreConnection& connection, std::span<StoreJob* const> jobs) {
    if (jobs.empty()) {
        return;
    }
    // One job that needs the disk makes the whole shared transaction durable.
    bool durable = false;
    for (const auto* job : jobs) {
        durable = durable || job->Durable();
    }
    bool committed = false;
    for (int attempt = 0; attempt < kAttempts && !committed; ++attempt) {
        // A retry runs work_ again over the same jobs, so work_ must bear repeating after a
        // rollback. A failure that is no clash ends the loop at once.
        committed = connection.Begin(durable) && work_(connection, jobs) && Commit(connection, jobs.size());
        if (!committed) {
            connection.Rollback();
            if (!connection.Clashed()) {
                break;
            }
        }
    }
    for (auto* job : jobs) {
        job->Finish(committed);
    }
}

} // namespace service
