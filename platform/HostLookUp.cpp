#include "platform/HostLookUp.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {
namespace {

// Shared by the waiting caller and the look-up thread, which may outlive the call.
struct PendingAnswer {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::optional<std::uint32_t> address;
};

} // namespace

std::optional<std::uint32_t> LookUpWithin(HostLookUp lookUp, std::chrono::milliseconds timeout) {
    auto pending = std::make_shared<PendingAnswer>();
    try {
        std::thread([pending, lookUp]() mutable {
            auto address = lookUp();
            lookUp = nullptr; // whatever the look-up holds goes before the caller is told
            const std::lock_guard lock(pending->mutex);
            pending->address = address;
            pending->done = true;
            pending->answered.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return lookUp();
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->answered.wait_for(lock, timeout, [&] { return pending->done; }))
        return std::nullopt;
    return pending->address;
}

} // namespace platform
