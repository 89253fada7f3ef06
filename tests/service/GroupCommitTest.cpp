/*
 * Checks how queued jobs are grouped into batches and how they are answered, with a batch callback
 * supplied by the test and jobs that note their outcome. The vectors and the mutex are shared with
 * the thread that runs the batches, so they are declared before the GroupCommit and outlive it.
 */
#include "service/storage/GroupCommit.h"

#include <gtest/gtest.h>

#include <chrono>

namespace service {
namespace {

using namespace std::chrono_literals;

// Records how each job was finished.
class NoteJob final : public BatchJob {
public:
    NoteJob(std::vector<int>& finished, std::mutex& mutex, int id) : finished_(finished), mutex_(mutex), id_(id) {}
    bool Durable() const override { return false; }
    bool Apply() override { return true; }
    void Finish(bool stored) override {
        std::lock_guard lock(mutex_);
        // The sign carries the outcome: job 7 adds 7 when stored and -7 when refused, so ids start
        // at 1, as 0 has no sign.
        finished_.push_back(stored ? id_ : -id_);
    }

private:
    std::vector<int>& finished_;
    std::mutex& mutex_;
    int id_;
};

TEST(GroupCommitTest, JobsQueuedWhileABatchRunsFormTheNextAndStopAnswersThem) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> batches;
    std::vector<int> finished;
    bool release = false;
    GroupCommit commit([&](GroupCommit::Batch& batch) {
        std::unique_lock lock(mutex);
        batches.push_back(batch.size());
        changed.notify_all();
        changed.wait(lock, [&] { return release; }); // holds the first batch until told
        // Finish locks this same mutex, which is not recursive, so holding it here would deadlock.
        lock.unlock();
        for (auto& job : batch) {
            job->Finish(job->Apply());
        }
    });
    ASSERT_TRUE(commit.Start());
    commit.Submit(std::make_unique<NoteJob>(finished, mutex, 1));
    {
        std::unique_lock lock(mutex);
        // Jobs 2 to 6 may be submitted only once the first batch is taken, or they could join it.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return batches.size() == 1; }));
    }
    for (int id = 2; id <= 6; ++id) {
        commit.Submit(std::make_unique<NoteJob>(finished, mutex, id));
    }
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    commit.Stop(); // answers what is still queued before it returns
    EXPECT_EQ(batches, (std::vector<std::size_t>{1, 5}));
    EXPECT_EQ(finished, (std::vector<int>{1, 2, 3, 4, 5, 6}));

    commit.Submit(std::make_unique<NoteJob>(finished, mutex, 7));
    EXPECT_EQ(finished.back(), -7); // refused at once once stopped
}

TEST(GroupCommitTest, JobsBeforeStartAreRefused) {
    std::mutex mutex;
    std::vector<int> finished;
    GroupCommit commit([](GroupCommit::Batch&) { ADD_FAILURE() << "no batch may run"; });
    commit.Submit(std::make_unique<NoteJob>(finished, mutex, 1));
    EXPECT_EQ(finished, (std::vector<int>{-1}));
}

} // namespace
} // namespace service
