/*
 * Passes jobs from many threads to one writer thread through a queue guarded by a mutex. Submit
 * fills the queue, Run swaps it out whole, and Stop lets the loop drain before it joins.
 */
#include "service/storage/GroupCommit.h"

#include <system_error>

namespace service {

GroupCommit::GroupCommit(std::function<void(Batch&)> run) : run_(std::move(run)) {}

GroupCommit::~GroupCommit() {
    Stop();
}

bool GroupCommit::Start() {
    std::lock_guard lock(mutex_);
    // A stopped writer cannot be started again, since `stopping_` is never reset.
    if (running_ || stopping_) {
        return running_;
    }
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    running_ = true;
    return true;
}

void GroupCommit::Submit(std::unique_ptr<BatchJob> job) {
    {
        std::lock_guard lock(mutex_);
        if (running_ && !stopping_) {
            queued_.push_back(std::move(job));
            // The writer sleeps only on an empty queue, so just the first job has to wake it.
            if (queued_.size() == 1) {
                wake_.notify_one();
            }
            return;
        }
    }
    // Outside the lock, so a callback that submits again does not deadlock.
    job->Finish(false);
}

void GroupCommit::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    running_ = false;
}

void GroupCommit::Run() {
    Batch batch;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !queued_.empty() || stopping_; });
            if (queued_.empty()) {
                return; // stopping, and everything queued has been answered
            }
            // Taking the queue whole lets callers go on submitting while the batch runs unlocked.
            batch.swap(queued_);
        }
        run_(batch);
        batch.clear();
    }
}

} // namespace service
