#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace service {

// Checks every `every` that the public port's serving loops still answer: connects to
// `address`:`port` (a wildcard address is reached on its loopback), sends a request for
// `target` (one the server answers 204 itself, see HttpServerOptions::aliveTarget) and waits at
// most `timeout` for that answer. Alive while the last check got it.
class LivenessProbe {
public:
    LivenessProbe(std::string address, std::uint16_t port, std::string target,
                  std::chrono::milliseconds every = std::chrono::seconds(5),
                  std::chrono::milliseconds timeout = std::chrono::seconds(2));
    LivenessProbe(const LivenessProbe&) = delete;
    LivenessProbe& operator=(const LivenessProbe&) = delete;
    ~LivenessProbe(); // Stop()

    // The first check runs at once, on the probe's thread; false when the thread cannot start.
    bool Start();
    void Stop();

    bool Alive() const { return alive_.load(); }

    // Waits up to `limit` for a check to find the loops `alive` (or not); true when one did.
    bool WaitFor(bool alive, std::chrono::milliseconds limit);

    // One check, as the probe's thread runs it.
    static bool Answered(const std::string& address, std::uint16_t port, const std::string& target,
                         std::chrono::milliseconds timeout);

    // A target no client can guess, for HttpServerOptions::aliveTarget.
    static std::string RandomTarget();

private:
    void Run();

    const std::string address_;
    const std::uint16_t port_;
    const std::string target_;
    const std::chrono::milliseconds every_;
    const std::chrono::milliseconds timeout_;
    std::atomic<bool> alive_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable checked_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace service
