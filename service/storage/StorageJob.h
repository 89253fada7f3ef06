#pragma once

#include "service/storage/GroupCommit.h"
#include "service/storage/Storage.h"

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>

namespace service {

// Storage calls as jobs for the writer (GroupCommit). A result says whether its call succeeded.
inline bool Succeeded(const SaveOutcome& outcome) {
    return outcome.status != SaveStatus::Failed;
}

template <typename T> bool Succeeded(const std::optional<T>& result) {
    return result.has_value();
}

// A job whose Apply computes a result and whose Finish hands it on, or the default value (the
// failure) when the batch did not commit.
template <typename Result, typename Work> class ResultJob final : public BatchJob {
public:
    ResultJob(bool durable, Work work, std::function<void(Result)> done)
        : durable_(durable), work_(std::move(work)), done_(std::move(done)) {}
    bool Durable() const override { return durable_; }
    bool Apply() override {
        result_ = work_();
        return Succeeded(result_);
    }
    void Finish(bool stored) override { done_(stored ? std::move(result_) : Result{}); }

private:
    bool durable_;
    Work work_;
    std::function<void(Result)> done_;
    Result result_{};
};

template <typename Result, typename Work>
std::unique_ptr<BatchJob> MakeJob(bool durable, Work work, std::function<void(Result)> done) {
    return std::make_unique<ResultJob<Result, Work>>(durable, std::move(work), std::move(done));
}

// Runs one job on the writer and waits for its answer.
template <typename Result, typename Work> Result RunAndWait(GroupCommit& writer, bool durable, Work work) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    std::function<void(Result)> done = [promise](Result result) { promise->set_value(std::move(result)); };
    writer.Submit(MakeJob<Result>(durable, std::move(work), std::move(done)));
    return answer.get();
}

} // namespace service
