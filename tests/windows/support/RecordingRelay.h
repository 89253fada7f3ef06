#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wintest {

// A TCP relay on 127.0.0.1:`listenPort` that passes each connection on to 127.0.0.1:`targetPort`
// and records, connection by connection, the exact bytes the client sent. One connection at a
// time, as the launcher makes them; every wait is bounded and the destructor ends the thread.
class RecordingRelay {
public:
    RecordingRelay(std::uint16_t listenPort, std::uint16_t targetPort);
    ~RecordingRelay();
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    [[nodiscard]] bool listening() const { return listening_; }
    [[nodiscard]] std::vector<std::string> requests() const;

private:
    void Run();
    void Relay(std::uintptr_t client);

    std::uint16_t targetPort_;
    std::uintptr_t listener_;
    bool started_ = false;
    bool listening_ = false;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace wintest
