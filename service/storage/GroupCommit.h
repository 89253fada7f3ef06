#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace service {

// One unit of work for the storage's writer: applied inside a shared transaction, answered after
// that transaction's commit.
class BatchJob {
public:
    virtual ~BatchJob() = default;
    // Needs the commit to reach the disk (not only the operating system) before it is answered.
    virtual bool Durable() const = 0;
    // Runs inside the open transaction; false when it failed and left nothing behind.
    virtual bool Apply() = 0;
    // Runs once after the commit: `stored` is true when Apply succeeded and the commit did.
    virtual void Finish(bool stored) = 0;
};

// Group commit: one thread takes everything queued since its last round as one batch and hands
// it to `run`, which applies the jobs in order in one transaction and commits once. So many
// callers share one commit, and under load a batch grows instead of the queue.
class GroupCommit {
public:
    using Batch = std::vector<std::unique_ptr<BatchJob>>;

    explicit GroupCommit(std::function<void(Batch&)> run);
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;
    ~GroupCommit(); // Stop()

    // False when the thread could not start.
    bool Start();

    // Queues `job`; when the writer is not running it is finished at once as not stored.
    void Submit(std::unique_ptr<BatchJob> job);

    // Runs what is still queued, then ends the thread. Later jobs are refused.
    void Stop();

private:
    void Run();

    std::function<void(Batch&)> run_;
    std::mutex mutex_;
    std::condition_variable wake_;
    Batch queued_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace service
