/*
 * Accepts connections, keeps those of trusted peers until their PROXY header is whole, then passes
 * each on through the callback. Each round of Run closes what is overdue, polls the wake-up
 * eventfd, the listening socket and the waiting ones, carries their headers on with ReadHeader,
 * and accepts new ones. The waiting list belongs to Run alone, so it needs no lock; Stop reaches
 * the thread through the eventfd and joins it before closing the descriptors it polls. Start may
 * be called again, as it stops the earlier run first.
 */
#include "service/http/ProxyProtocolListener.h"

#include "service/http/ProxyHeader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace service {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kAcceptPause{100};

// A socket of -1 marks an entry as finished; the next erase_if takes it out.
struct Waiting {
    int socket = -1;
    Clock::time_point deadline;
    sockaddr_storage peer{};
    socklen_t peerLength = 0;
    std::string bytes; // of the header so far
};

// Wait leaves the socket in the list, Done means the callback has it, and Close leaves the closing
// to the caller.
enum class Step { Wait, Done, Close };

// Reads what is there of `waiting`'s header, never past its end; hands the connection on once
// the header is whole.
Step ReadHeader(Waiting& waiting, const ProxyProtocolListener::HandOver& handOver) {
    while (true) {
        const auto read = ReadProxyHeader(waiting.bytes);
        if (read.state == ProxyHeaderRead::State::Bad) {
            return Step::Close;
        }
        if (read.state == ProxyHeaderRead::State::Whole) {
            sockaddr_storage client{};
            socklen_t length = waiting.peerLength;
            if (read.source) {
                length = SocketAddressOf(*read.source, read.sourcePort, client);
            } else {
                client = waiting.peer; // the balancer's own connection
            }
            // Called on the listener's thread: while it runs, no other header is read and no
            // connection accepted.
            handOver(waiting.socket, reinterpret_cast<const sockaddr*>(&client), length);
            return Step::Done;
        }
        char buffer[kProxyV1Longest];
        // A version 2 header may exceed the buffer and is then read in pieces: 300 bytes as 107,
        // 107 and 86.
        const auto want = std::min(read.more, sizeof buffer);
        const auto got = ::recv(waiting.socket, buffer, want, 0);
        if (got > 0) {
            waiting.bytes.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return Step::Wait;
        }
        return Step::Close; // closed before its header was whole, or broken
    }
}

} // namespace

// With room for none, each connection would be closed on arrival, so the limit is at least one.
ProxyProtocolListener::ProxyProtocolListener(TrustedProxies trusted, std::chrono::milliseconds headerTimeout,
                                             std::size_t maxWaiting, HandOver handOver)
    : trusted_(std::move(trusted)), headerTimeout_(headerTimeout), maxWaiting_(std::max<std::size_t>(maxWaiting, 1)),
      handOver_(std::move(handOver)) {}

ProxyProtocolListener::~ProxyProtocolListener() {
    Stop();
}

bool ProxyProtocolListener::Start(int listenSocket, std::string& error) {
    Stop();
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        // Taken before close, which may change errno.
        error = std::string("eventfd: ") + std::strerror(errno);
        ::close(listenSocket);
        return false;
    }
    listenSocket_ = listenSocket;
    thread_ = std::thread([this] { Run(); });
    return true;
}

// A second call finds nothing to do. It must not come from the callback, where the thread would
// join itself.
void ProxyProtocolListener::Stop() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (listenSocket_ >= 0) {
        ::close(listenSocket_);
        listenSocket_ = -1;
    }
    if (wake_ >= 0) {
        ::close(wake_);
        wake_ = -1;
    }
}

void ProxyProtocolListener::Run() {
    std::vector<Waiting> waiting;
    std::vector<pollfd> polled;
    Clock::time_point acceptAgain{};
    // Only marks the entry, so that indices hold while a loop is going over the list.
    const auto close = [this](Waiting& w) {
        ::close(w.socket);
        w.socket = -1;
        ++closed_;
    };
    while (true) {
        const auto now = Clock::now();
        for (auto& w : waiting) {
            if (w.deadline <= now) {
                close(w);
            }
        }
        std::erase_if(waiting, [](const Waiting& w) { return w.socket < 0; });
        std::optional<Clock::time_point> wakeAt;
        if (!waiting.empty()) {
            wakeAt = std::ranges::min_element(waiting, {}, &Waiting::deadline)->deadline;
        }
        const bool accepting = now >= acceptAgain;
        if (!accepting) {
            wakeAt = std::min(wakeAt.value_or(acceptAgain), acceptAgain);
        }
        int timeout = -1;
        if (wakeAt) {
            // A wait cut to 60 s just costs an extra round: with 90 s left the loop polls twice.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }
        // A negative descriptor is skipped by poll: the listener rests while descriptors run out.
        polled.assign({pollfd{wake_, POLLIN, 0}, pollfd{accepting ? listenSocket_ : -1, POLLIN, 0}});
        // Kept in the list's order behind two fixed entries, so polled[i + 2] belongs to
        // waiting[i] as long as nothing is erased in between.
        for (const auto& w : waiting) {
            polled.push_back(pollfd{w.socket, POLLIN, 0});
        }
        // An interrupted poll leaves revents at zero, so the round passes without work.
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) {
            break;
        }
        if (polled[0].revents != 0) {
            break;
        }
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (polled[i + 2].revents == 0) {
                continue;
            }
            const auto step = ReadHeader(waiting[i], handOver_);
            if (step == Step::Close) {
                close(waiting[i]);
            } else if (step == Step::Done) {
                waiting[i].socket = -1; // the server owns it now
            }
        }
        std::erase_if(waiting, [](const Waiting& w) { return w.socket < 0; });
        if (polled[1].revents == 0) {
            continue;
        }
        // Ends just when accept4 fails, so the listening socket has to be non-blocking, or the
        // thread would wait here.
        while (true) {
            Waiting w;
            w.peerLength = sizeof w.peer;
            w.socket = ::accept4(listenSocket_, reinterpret_cast<sockaddr*>(&w.peer), &w.peerLength,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (w.socket < 0) {
                // Out of descriptors or memory the connection stays queued, and the listener
                // would wake at once for it again: wait a moment instead.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    acceptAgain = Clock::now() + kAcceptPause;
                }
                break; // EAGAIN, or an error of that one connection
            }
            if (!trusted_.Contains(reinterpret_cast<const sockaddr*>(&w.peer)) || waiting.size() >= maxWaiting_) {
                close(w);
                continue;
            }
            // Runs from the accept and is not renewed by later bytes, so a slow sender gains no
            // time.
            w.deadline = Clock::now() + headerTimeout_;
            // Balancers send the header with the connection: most are whole at once.
            const auto step = ReadHeader(w, handOver_);
            // Done needs nothing more: the callback owns the socket by now.
            if (step == Step::Close) {
                close(w);
            } else if (step == Step::Wait) {
                waiting.push_back(std::move(w));
            }
        }
    }
    for (auto& w : waiting) {
        close(w);
    }
}

} // namespace service
