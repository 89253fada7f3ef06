/*
 * Drives a share of the simulated launchers on one thread, using non-blocking sockets and epoll. A
 * client goes from the ready queue through connecting, sending and receiving to success or
 * failure, and closing its socket puts it back in the queue. In save mode a good download leaves a
 * save block behind, which is sent before any new cycle. Loops share the options, which they only
 * read, and the cycle budget. A client that the budget turns away is not queued again, so the loop
 * ends once nothing is in flight or waiting.
 */
#include "bench/service/LoadWorker.h"

#include "bench/service/LauncherTraffic.h"
#include "net/HighscoreList.h"
#include "net/HttpStatus.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace bench {
namespace {

// Bounds the memory one reply can take; a longer one counts as a receive failure.
constexpr std::size_t kMaxReply = 256 * 1024;
constexpr int kPollMilliseconds = 10; // how late a time-out may be noticed

enum class Step { First, Save };

// The epoll set and both queues hold pointers to clients, so the vector that owns them must not
// grow or move during a run. A client without a request has fd -1.
struct Client {
    unsigned index = 0;
    int fd = -1;
    bool connecting = false;
    Step step = Step::First;
    std::string block;
    std::size_t sent = 0;
    std::string reply;
    std::optional<std::string> pendingSave; // the save this client sends next
    LoadClock::time_point started{};
    LoadClock::time_point deadline{};
    LoadClock::time_point due{};        // with a rate: when its next cycle is to start
    LoadClock::time_point readySince{}; // when its last request ended
};

class ClientLoop {
public:
    ClientLoop(const LoadOptions& options, CycleBudget& budget, int epoll, std::string firstBlock)
        : options_(options), budget_(budget), epoll_(epoll), firstBlock_(std::move(firstBlock)) {}

    void Run(std::vector<Client>& clients, WorkerResult& result);

private:
    void Schedule(std::vector<Client>& clients);
    void StartNext(Client& c);
    void StartScheduled(Client& c);
    void StartRequest(Client& c, std::string block, Step step, LoadClock::time_point started);
    void PromoteDue();
    int PollMilliseconds() const;
    bool Connect(Client& c);
    void OnEvent(Client& c, std::uint32_t events);
    void Send(Client& c);
    void Receive(Client& c);
    void Finish(Client& c);
    void Succeed(Client& c);
    void Fail(Client& c, Failure why);
    void Close(Client& c);
    void ExpireOverdue(std::vector<Client>& clients);
    bool Watch(Client& c, std::uint32_t events, int operation);
    // Needs result_, which Run sets before any request starts.
    RequestTally& TallyOf(Step step) { return step == Step::First ? result_->first : result_->save; }

    const LoadOptions& options_;
    CycleBudget& budget_;
    const int epoll_;
    const std::string firstBlock_;
    WorkerResult* result_ = nullptr;
    std::deque<Client*> ready_;    // between two requests: start the next one, if any
    std::vector<Client*> waiting_; // with a rate: ready, but their next cycle is not due yet
    unsigned inFlight_ = 0;
};

void ClientLoop::Run(std::vector<Client>& clients, WorkerResult& result) {
    result_ = &result;
    Schedule(clients);
    std::array<epoll_event, 256> events{};
    for (;;) {
        PromoteDue();
        // A connect that fails at once puts its client back in this queue, so the loop may serve
        // the same client again before it polls.
        while (!ready_.empty()) {
            Client& c = *ready_.front();
            ready_.pop_front();
            StartNext(c);
        }
        if (inFlight_ == 0 && waiting_.empty()) {
            break;
        }
        // On failure, such as an interrupting signal, n is -1: the event loop below is skipped and
        // the time-outs are still checked.
        const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), PollMilliseconds());
        for (int i = 0; i < n; ++i) {
            OnEvent(*static_cast<Client*>(events[i].data.ptr), events[i].events);
        }
        // Comes after the events, so a request that has just finished is not counted as timed out.
        ExpireOverdue(clients);
    }
}

// With a rate, client i first starts i/rate seconds in and then every connections/rate
// seconds, so all clients together offer `rate` cycles a second, evenly spread.
void ClientLoop::Schedule(std::vector<Client>& clients) {
    const auto start = budget_.Start();
    for (auto& c : clients) {
        c.readySince = start;
        if (options_.rate != 0) {
            // With rate 100 and 50 connections, client 3 first starts 30 ms in and then every 500
            // ms.
            c.due = start + std::chrono::duration_cast<LoadClock::duration>(std::chrono::duration<double>(
                                static_cast<double>(c.index) / static_cast<double>(options_.rate)));
        }
        ready_.push_back(&c);
    }
}

void ClientLoop::StartNext(Client& c) {
    const auto now = LoadClock::now();
    // The save belongs to the cycle its download already paid for, so it takes nothing from the
    // budget and is sent even after the time is up.
    if (c.pendingSave) {
        std::string block = std::move(*c.pendingSave);
        // Moving the text out leaves the optional set, so without this the client would save again
        // instead of starting a new cycle.
        c.pendingSave.reset();
        StartRequest(c, std::move(block), Step::Save, now);
    } else if (options_.rate != 0) {
        StartScheduled(c);
    } else if (budget_.Take(now)) {
        StartRequest(c, firstBlock_, Step::First, now);
    }
}

void ClientLoop::StartScheduled(Client& c) {
    const auto now = LoadClock::now();
    if (!budget_.OpenAt(c.due)) {
        return; // its next cycle would come after the end
    }
    // No cycle is taken from the budget yet; this method runs again once the client is due.
    if (c.due > now) {
        waiting_.push_back(&c);
        return;
    }
    if (!budget_.Take(now)) {
        return;
    }
    // A cycle that is late because its client was still busy counts its wait: that is the
    // queueing a real client would have seen. Waking a little late here does not.
    const auto started = c.due <= c.readySince ? c.due : now;
    // Advances from the old due time, not from now, so delays do not shift the schedule. A client
    // due at 100 ms but free only at 130 is timed from 100; one free at 90 that wakes at 103 is
    // timed from 103.
    c.due += std::chrono::duration_cast<LoadClock::duration>(
        std::chrono::duration<double>(static_cast<double>(options_.connections) / static_cast<double>(options_.rate)));
    StartRequest(c, firstBlock_, Step::First, started);
}

void ClientLoop::PromoteDue() {
    const auto now = LoadClock::now();
    std::erase_if(waiting_, [&](Client* c) {
        if (c->due > now) {
            return false;
        }
        ready_.push_back(c);
        return true;
    });
}

// Rounds up, so a cycle due in 0.3 ms waits 1 ms instead of spinning on zero. An overdue one gives
// 0.
int ClientLoop::PollMilliseconds() const {
    auto wait = std::chrono::milliseconds(kPollMilliseconds);
    const auto now = LoadClock::now();
    for (const Client* c : waiting_) {
        wait =
            std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(std::max(c->due - now, LoadClock::duration{})));
    }
    return static_cast<int>(wait.count());
}

void ClientLoop::StartRequest(Client& c, std::string block, Step step, LoadClock::time_point started) {
    c.step = step;
    c.block = std::move(block);
    c.sent = 0;
    c.reply.clear();
    c.started = started;
    // Counted from now, not from `started`, so a cycle that begins late still has its full
    // time-out.
    c.deadline = LoadClock::now() + options_.timeout;
    // Must precede Connect, because a failure there goes through Close, which subtracts one.
    ++inFlight_;
    if (!Connect(c)) {
        Fail(c, Failure::Connect);
        return;
    }
    if (!c.connecting) {
        Send(c);
    }
}

// On false the socket may still be open; the caller's Fail closes it.
bool ClientLoop::Connect(Client& c) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (options_.sourceAddresses > 1) {
        // A port is picked at connect time, per destination, so many short connections do
        // not run out of ports as bind() alone would.
        const int on = 1;
        ::setsockopt(c.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
        // The sum is made in host byte order and converted afterwards. With 4 sources, client 5
        // binds to 127.0.0.2.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK + c.index % options_.sourceAddresses);
        if (::bind(c.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return false;
        }
    }
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto& ports = options_.ports;
    // With two ports, client 3 downloads from the second and saves on the first. With one port
    // both go to the same place.
    address.sin_port = htons(ports[(c.index + (c.step == Step::Save ? 1 : 0)) % ports.size()]);
    if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        c.connecting = false;
        return Watch(c, EPOLLOUT, EPOLL_CTL_ADD);
    }
    c.connecting = errno == EINPROGRESS;
    return c.connecting && Watch(c, EPOLLOUT, EPOLL_CTL_ADD);
}

// The events are level-triggered: a condition that still holds is reported again at the next wait.
bool ClientLoop::Watch(Client& c, std::uint32_t events, int operation) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = &c;
    return ::epoll_ctl(epoll_, operation, c.fd, &event) == 0;
}

void ClientLoop::OnEvent(Client& c, std::uint32_t events) {
    if (c.fd < 0) {
        return; // ended earlier in this batch
    }
    if (c.connecting) {
        // A socket becomes writable when its connect ends, whether well or badly; SO_ERROR tells
        // which.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            Fail(c, Failure::Connect);
            return;
        }
        c.connecting = false;
    }
    if (c.sent < c.block.size()) {
        Send(c);
    } else if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
        Receive(c);
    }
}

void ClientLoop::Send(Client& c) {
    while (c.sent < c.block.size()) {
        const auto n = ::send(c.fd, c.block.data() + c.sent, c.block.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return; // the next EPOLLOUT goes on
        }
        if (n < 0) {
            Fail(c, errno == ECONNREFUSED ? Failure::Connect : Failure::Send);
            return;
        }
        c.sent += static_cast<std::size_t>(n);
    }
    // The block is out, so only input matters now. Left on EPOLLOUT, the writable socket would
    // wake the loop continually.
    if (!Watch(c, EPOLLIN, EPOLL_CTL_MOD)) {
        Fail(c, Failure::Receive);
    }
}

void ClientLoop::Receive(Client& c) {
    std::array<char, 16384> buffer{};
    for (;;) {
        const auto n = ::recv(c.fd, buffer.data(), buffer.size(), 0);
        // The server's close marks the end of the reply; no length header is consulted.
        if (n == 0) {
            Finish(c);
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                Fail(c, Failure::Receive);
            }
            return;
        }
        c.reply.append(buffer.data(), static_cast<std::size_t>(n));
        if (c.reply.size() > kMaxReply) {
            Fail(c, Failure::Receive);
            return;
        }
    }
}

void ClientLoop::Finish(Client& c) {
    if (c.reply.empty()) {
        Fail(c, Failure::EmptyReply);
        return;
    }
    const auto status = net::HttpStatusCode(c.reply);
    // Counted before the status is judged, so refusals are recorded too. Key 0 collects replies
    // without a readable status.
    TallyOf(c.step).statuses[static_cast<unsigned>(status.value_or(0))] += 1;
    if (status != 200) {
        Fail(c, Failure::Status);
        return;
    }
    if (c.step == Step::First && options_.mode != LoadMode::Directory) {
        const auto list = net::ParseHighscoreList(c.reply);
        if (!list || list->version != net::HighscoreListVersion) {
            Fail(c, Failure::NoList);
            return;
        }
        if (options_.mode == LoadMode::Save) {
            c.pendingSave = NewTopScoreSaveBlock(options_.scriptPath, *list, c.index);
            // Empty also when the top score is already the largest possible. The download then
            // counts as failed.
            if (!c.pendingSave) {
                Fail(c, Failure::NoList);
                return;
            }
        }
    }
    Succeed(c);
}

// Close leaves step and started untouched, so both can still be read after it.
void ClientLoop::Succeed(Client& c) {
    Close(c);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(LoadClock::now() - c.started);
    auto& tally = TallyOf(c.step);
    ++tally.ok;
    tally.latencyMicros.push_back(static_cast<std::uint32_t>(micros.count()));
}

void ClientLoop::Fail(Client& c, Failure why) {
    Close(c);
    // Without this, the client's next turn could send a save left from the failed cycle.
    c.pendingSave.reset();
    TallyOf(c.step).failures[why] += 1;
}

// Must run exactly once per started request, since it lowers the in-flight count and queues the
// client. The fd of -1 makes later events of the same batch and the time-out scan pass the client
// by.
void ClientLoop::Close(Client& c) {
    if (c.fd >= 0) {
        ::close(c.fd); // also leaves the epoll set
        c.fd = -1;
    }
    c.connecting = false;
    c.readySince = LoadClock::now();
    --inFlight_;
    ready_.push_back(&c);
}

void ClientLoop::ExpireOverdue(std::vector<Client>& clients) {
    const auto now = LoadClock::now();
    for (auto& c : clients) {
        if (c.fd >= 0 && now > c.deadline) {
            Fail(c, Failure::TimedOut);
        }
    }
}

std::optional<std::string> FirstBlock(const LoadOptions& options) {
    return options.mode == LoadMode::Directory ? DirectoryBlock() : DownloadBlock(options.scriptPath);
}

} // namespace

WorkerResult RunClients(const LoadOptions& options, unsigned firstClient, unsigned count, CycleBudget& budget) {
    WorkerResult result;
    const auto firstBlock = FirstBlock(options);
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0 || !firstBlock) {
        if (epoll >= 0) {
            ::close(epoll);
        }
        // `started` is still false here, which tells the caller that this loop did no work.
        return result;
    }
    result.started = true;
    std::vector<Client> clients(count);
    for (unsigned i = 0; i < count; ++i) {
        // Indexes run across all loops, so ports, source addresses and start times are spread over
        // the whole set of clients.
        clients[i].index = firstClient + i;
    }
    ClientLoop loop(options, budget, epoll, *firstBlock);
    loop.Run(clients, result);
    ::close(epoll);
    return result;
}

} // namespace bench
