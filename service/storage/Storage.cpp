/*
 * Builds the blocking calls on the asynchronous ones: each passes a callback that fills a promise,
 * then sleeps until it has run. Calling them on the storage's own thread would wait forever for an
 * answer that thread has to give.
 */
#include "service/storage/Storage.h"

#include <future>

namespace service {
namespace {

// Runs one asynchronous call and waits for its answer.
template <typename Result, typename Call> Result Wait(Call call) {
    // Shared because std::function needs a copyable callback and a promise can only be moved.
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    call([promise](Result result) { promise->set_value(std::move(result)); });
    return answer.get();
}

} // namespace

std::optional<BoardRows> Storage::Board() {
    return Wait<std::optional<BoardRows>>([this](BoardDone done) { BoardAsync(std::move(done)); });
}

std::optional<IssuedList> Storage::IssueList(const std::string& client, UnixTime now, std::int64_t ttlSeconds,
                                             const KeySource& keys) {
    // Capturing by reference holds because Wait makes the call before it returns.
    return Wait<std::optional<IssuedList>>(
        [&](IssueDone done) { IssueListAsync(client, now, ttlSeconds, keys, std::move(done)); });
}

SaveOutcome Storage::ApplySave(std::int32_t key, std::span<const net::ListEntry> upload, const std::string& client,
                               UnixTime now, std::int64_t ttlSeconds) {
    return Wait<SaveOutcome>([&](SaveDone done) {
        ApplySaveAsync(key, std::vector<net::ListEntry>(upload.begin(), upload.end()), client, now, ttlSeconds, {},
                       std::move(done));
    });
}

} // namespace service
