#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace service {

// Closes finished connections gently. Closing a socket while bytes the peer sent are still
// unread makes the kernel answer with a reset, which can destroy the reply still in flight
// (the launcher pads its request and the padding may arrive after the reply was made). So a
// handed-over socket is shut for writing (the reply ends with FIN) and read and discarded
// until the peer closes or `linger` passes, and only then closed.
class LingeringCloser {
public:
    explicit LingeringCloser(std::chrono::milliseconds linger, std::size_t maxSockets = 1024);
    LingeringCloser(const LingeringCloser&) = delete;
    LingeringCloser& operator=(const LingeringCloser&) = delete;
    ~LingeringCloser(); // closes whatever is still lingering

    // False when the closer could not start (no wake-up descriptor or thread).
    bool Start();

    // Takes ownership of `socket` (closed in every case).
    void Adopt(int socket);

    std::size_t Lingering() const;

private:
    struct Pending {
        int socket;
        std::chrono::steady_clock::time_point deadline;
    };

    void Run();
    void Wake();
    void TakeNew(std::vector<Pending>& pending);
    static bool Drain(int socket); // false once the peer closed or failed

    const std::chrono::milliseconds linger_;
    const std::size_t maxSockets_;
    mutable std::mutex mutex_;
    std::vector<Pending> incoming_;
    std::size_t lingering_ = 0;
    bool stopping_ = false;
    int wakeFd_ = -1;
    std::thread thread_;
};

} // namespace service
