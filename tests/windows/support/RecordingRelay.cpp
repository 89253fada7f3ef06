/*
 * Passes loopback connections on to another port and keeps what each client sent. The constructor
 * opens the listener and starts a thread on Run, which accepts one client at a time and hands it
 * to Relay; Relay moves bytes both ways through Pass. A request is added to the shared list, under
 * the mutex, only when its connection is over. Waits for data last at most 100 ms, so the thread
 * soon sees the stop flag that the destructor sets before joining it.
 */
#include "support/RecordingRelay.h"

#include <winsock2.h>

#include <chrono>

namespace wintest {

namespace {

// The longest one connection may be relayed; later clients wait in the listener's backlog
// meanwhile.
constexpr auto kConnectionLimit = std::chrono::seconds(20);

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Up to 100 ms for either socket to have something to read.
int WaitForEither(SOCKET a, SOCKET b, bool watchA, bool watchB, fd_set& ready) {
    // select overwrites the set with the sockets that are ready, so it is filled anew for each
    // call. At least one socket must be watched, as Winsock rejects an empty set.
    FD_ZERO(&ready);
    if (watchA)
        FD_SET(a, &ready);
    if (watchB)
        FD_SET(b, &ready);
    timeval slice{0, 100000};
    return ::select(0, &ready, nullptr, nullptr, &slice);
}

// Moves what `from` has to `to`; false once `from` has ended (closed or failed).
bool Pass(SOCKET from, SOCKET to, std::string* record) {
    char chunk[8192];
    const int count = ::recv(from, chunk, sizeof chunk, 0);
    if (count <= 0)
        return false;
    // Recorded before it is sent on, so the bytes are kept even if the target is gone.
    if (record)
        record->append(chunk, static_cast<std::size_t>(count));
    // send may take only part of the chunk: if 5000 of 8192 bytes go out, the next call sends the
    // remaining 3192 from offset 5000.
    for (int sent = 0; sent < count;) {
        const int n = ::send(to, chunk + sent, count - sent, 0);
        if (n <= 0)
            return true; // the other side is gone; keep reading what this side says
        sent += n;
    }
    return true;
}

} // namespace

RecordingRelay::RecordingRelay(std::uint16_t listenPort, std::uint16_t targetPort)
    : targetPort_(targetPort), listener_(INVALID_SOCKET) {
    WSADATA data{};
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
    listener_ = listener;
    const sockaddr_in address = Loopback(listenPort);
    listening_ = started_ && listener != INVALID_SOCKET &&
                 ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener, 4) == 0;
    // Started last, when the fields the thread reads have been set.
    if (listening_)
        thread_ = std::thread([this] { Run(); });
}

RecordingRelay::~RecordingRelay() {
    // The thread must have ended before the listener is closed, since Run still uses it.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ != INVALID_SOCKET)
        ::closesocket(listener_);
    if (started_)
        ::WSACleanup();
}

std::vector<std::string> RecordingRelay::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

void RecordingRelay::Run() {
    while (!stopping_) {
        fd_set ready;
        // Only the first socket is watched; the second argument just fills the place.
        if (WaitForEither(listener_, listener_, true, false, ready) <= 0)
            continue;
        const SOCKET client = ::accept(listener_, nullptr, nullptr);
        if (client != INVALID_SOCKET)
            Relay(client);
    }
}

void RecordingRelay::Relay(std::uintptr_t clientSocket) {
    const auto client = static_cast<SOCKET>(clientSocket);
    const SOCKET server = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in target = Loopback(targetPort_);
    std::string request;
    if (server != INVALID_SOCKET && ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        bool clientOpen = true;
        bool serverOpen = true;
        const auto deadline = std::chrono::steady_clock::now() + kConnectionLimit;
        while ((clientOpen || serverOpen) && !stopping_ && std::chrono::steady_clock::now() < deadline) {
            fd_set ready;
            if (WaitForEither(client, server, clientOpen, serverOpen, ready) <= 0)
                continue;
            if (clientOpen && FD_ISSET(client, &ready) && !Pass(client, server, &request)) {
                // Only the sending half is closed, so the server learns that the request has ended
                // while its reply can still come back.
                clientOpen = false;
                ::shutdown(server, SD_SEND);
            }
            if (serverOpen && FD_ISSET(server, &ready) && !Pass(server, client, nullptr)) {
                serverOpen = false;
                ::shutdown(client, SD_SEND);
            }
        }
    }
    if (server != INVALID_SOCKET)
        ::closesocket(server);
    ::closesocket(client);
    // Reached also when the target could not be connected, which adds an empty request, so the
    // list keeps one entry per accepted client.
    const std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

} // namespace wintest
