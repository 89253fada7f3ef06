// slow_clients: holds many connections to a service on 127.0.0.1 open from many loopback
// addresses in many /24 networks, each either sending one byte of a request head that never
// ends every few seconds, or sending a whole request on a kept connection now and then (and
// reading its answers), and opening a new one whenever the server closes one. A load for
// benchmarks, not a test. See --help.
#include "net/WholeNumber.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kHead = "GET /trevanik/server2.html HTTP/1.1\r\nHost: localhost\r\nX-Slow: ";
constexpr std::string_view kKeptRequest = "GET /trevanik/server2.html HTTP/1.1\r\nHost: localhost\r\n\r\n";
// Their own /24s from 127.10.0.0 on, apart from the 127.0.0.0/24 other load comes from.
constexpr std::uint32_t kFirstNetwork = (127u << 24) | (10u << 16);
constexpr auto kReconnectPause = std::chrono::milliseconds(100); // after the server closed one
constexpr auto kRefusedWithin = std::chrono::seconds(1);         // closed this soon: not let in

struct Options {
    std::uint16_t port = 0;
    unsigned connections = 1000;
    unsigned sources = 16;    // addresses
    unsigned networks = 0;    // the /24s they are spread over; 0: one each
    unsigned keptPercent = 0; // share of connections sending whole requests on kept connections
    std::chrono::milliseconds interval{7000};
    std::chrono::milliseconds requestInterval{8000}; // of the kept ones
    std::chrono::milliseconds duration{0};           // 0: until SIGINT or SIGTERM
};

struct Slot {
    int fd = -1;
    bool kept = false; // sends whole requests; else a head a byte at a time
    std::size_t sent = 0;
    Clock::time_point opened{};
    Clock::time_point next{}; // the next byte, or the next attempt to connect
};

struct Tally {
    unsigned long long opened = 0, cut = 0, refused = 0, failed = 0, bytes = 0, requests = 0, answers = 0;
    unsigned open = 0, maxOpen = 0;
    double openSum = 0; // sampled once a tick, for the average held
    unsigned long long ticks = 0;
};

std::atomic<bool> stopping{false};

void OnSignal(int) {
    stopping = true;
}

const char* Usage() {
    return "usage: slow_clients --port N [--connections 1000] [--sources 16] [--networks 0] [--kept-percent 0]\n"
           "                    [--interval-ms 7000] [--request-interval-ms 8000] [--duration-ms 0]\n"
           "Holds connections to 127.0.0.1:N open from `sources` addresses spread evenly over `networks` /24s\n"
           "(0: each address in a /24 of its own) from 127.10.0.0/24 on. Each connection either sends one byte\n"
           "of a request head that never ends every interval, or (kept-percent of them) a whole HTTP/1.1\n"
           "request every request interval on the same connection, reading the answers; a new one is opened\n"
           "whenever one is closed. Prints \"all open\" once every connection was let in, and a RESULT line at\n"
           "the end (after the duration, or on SIGINT or SIGTERM when it is 0).\n";
}

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const auto number = net::ParseWholeNumber<unsigned>(argv[i + 1]);
        if (!number) {
            return false;
        }
        if (name == "--port" && *number > 0 && *number < 65536) {
            options.port = static_cast<std::uint16_t>(*number);
        } else if (name == "--connections" && *number > 0) {
            options.connections = *number;
        } else if (name == "--sources" && *number > 0 && *number <= 60000) {
            options.sources = *number;
        } else if (name == "--networks" && *number <= 60000) {
            options.networks = *number;
        } else if (name == "--kept-percent" && *number <= 100) {
            options.keptPercent = *number;
        } else if (name == "--interval-ms" && *number > 0) {
            options.interval = std::chrono::milliseconds(*number);
        } else if (name == "--request-interval-ms" && *number > 0) {
            options.requestInterval = std::chrono::milliseconds(*number);
        } else if (name == "--duration-ms") {
            options.duration = std::chrono::milliseconds(*number);
        } else {
            return false;
        }
    }
    if (options.networks == 0 || options.networks > options.sources) {
        options.networks = options.sources;
    }
    // At most 254 addresses in a /24.
    return argc % 2 == 1 && options.port != 0 && (options.sources + options.networks - 1) / options.networks <= 254;
}

// Source `k`: network k % networks, host k / networks + 1 in it.
std::uint32_t SourceAddress(const Options& options, unsigned k) {
    const unsigned network = k % options.networks;
    return kFirstNetwork + (network << 8) + k / options.networks + 1;
}

void RaiseDescriptorLimit(unsigned wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < wanted + 64) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted + 64);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < wanted + 64) {
            std::fprintf(stderr,
                         "the open-file hard limit (%llu) holds fewer than %u connections: raise it (ulimit -Hn)\n",
                         static_cast<unsigned long long>(limit.rlim_max), wanted);
        }
    }
}

class SlowLoad {
public:
    SlowLoad(const Options& options, int epoll) : options_(options), epoll_(epoll), slots_(options.connections) {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            slots_[i].kept = i % 100 < options.keptPercent;
        }
    }

    void Run() {
        const auto start = Clock::now();
        for (auto& slot : slots_) {
            slot.next = start;
        }
        bool announced = false;
        std::array<epoll_event, 256> events{};
        while (!stopping && (options_.duration.count() == 0 || Clock::now() - start < options_.duration)) {
            const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 20);
            for (int i = 0; i < ready; ++i) {
                OnClosing(slots_[events[i].data.u32]);
            }
            Tick();
            tally_.openSum += tally_.open;
            ++tally_.ticks;
            if (!announced && tally_.open == options_.connections && AllLetIn()) {
                std::printf("all open: %u connections from %u addresses in %u /24s\n", tally_.open, options_.sources,
                            options_.networks);
                std::fflush(stdout);
                announced = true;
            }
        }
        for (auto& slot : slots_) {
            Close(slot);
        }
    }

    const Tally& Result() const { return tally_; }

private:
    bool AllLetIn() const {
        const auto now = Clock::now();
        return std::ranges::all_of(slots_, [&](const Slot& s) { return s.fd >= 0 && now - s.opened > kRefusedWithin; });
    }

    void Tick() {
        const auto now = Clock::now();
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            Slot& slot = slots_[i];
            if (slot.next > now) {
                continue;
            }
            if (slot.fd < 0) {
                Open(slot, static_cast<std::uint32_t>(i), now);
            } else {
                Send(slot, now);
            }
        }
    }

    void Open(Slot& slot, std::uint32_t index, Clock::time_point now) {
        slot.next = now + kReconnectPause;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            ++tally_.failed;
            return;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(SourceAddress(options_, index % options_.sources));
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(options_.port);
        // Loopback connects complete at once, or fail at once.
        if (!bound || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            ++tally_.failed;
            return;
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u32 = index;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
        slot.fd = fd;
        slot.sent = 0;
        slot.opened = now;
        ++tally_.opened;
        tally_.maxOpen = std::max(tally_.maxOpen, ++tally_.open);
        Send(slot, now);
    }

    void Send(Slot& slot, Clock::time_point now) {
        if (!slot.kept) {
            return SendByte(slot, now);
        }
        const auto sent = ::send(slot.fd, kKeptRequest.data(), kKeptRequest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent == static_cast<ssize_t>(kKeptRequest.size())) {
            ++tally_.requests;
            tally_.bytes += kKeptRequest.size();
        }
        slot.next = now + options_.requestInterval;
    }

    void SendByte(Slot& slot, Clock::time_point now) {
        const char byte = slot.sent < kHead.size() ? kHead[slot.sent] : 'a';
        if (::send(slot.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
            ++slot.sent;
            ++tally_.bytes;
        }
        slot.next = now + options_.interval;
    }

    void OnClosing(Slot& slot) {
        if (slot.fd < 0) {
            return; // closed earlier in this batch of events
        }
        char scratch[4096];
        const ssize_t got = ::recv(slot.fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got > 0) {
            // Answers are only counted: each starts with its status line in a read of its own
            // as they come seconds apart.
            tally_.answers += std::string_view(scratch, static_cast<std::size_t>(got)).starts_with("HTTP/") ? 1 : 0;
            return;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        const auto now = Clock::now();
        ++(now - slot.opened < kRefusedWithin ? tally_.refused : tally_.cut);
        Close(slot);
        slot.next = now + kReconnectPause;
    }

    void Close(Slot& slot) {
        if (slot.fd >= 0) {
            ::close(slot.fd);
            slot.fd = -1;
            --tally_.open;
        }
    }

    const Options& options_;
    const int epoll_;
    std::vector<Slot> slots_;
    Tally tally_;
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fputs(Usage(), stderr);
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    RaiseDescriptorLimit(options.connections);
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        std::perror("epoll_create1");
        return 1;
    }
    const auto start = Clock::now();
    SlowLoad load(options, epoll);
    load.Run();
    ::close(epoll);
    const auto& t = load.Result();
    std::printf("RESULT seconds=%.1f opened=%llu cut_by_server=%llu refused=%llu failed=%llu bytes=%llu "
                "requests=%llu answers=%llu max_open=%u mean_open=%.0f\n",
                std::chrono::duration<double>(Clock::now() - start).count(), t.opened, t.cut, t.refused, t.failed,
                t.bytes, t.requests, t.answers, t.maxOpen,
                t.ticks > 0 ? t.openSum / static_cast<double>(t.ticks) : 0.0);
    return 0;
}
