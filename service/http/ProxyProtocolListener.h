#pragma once

#include "service/http/TrustedProxies.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include <sys/socket.h>

namespace service {

// Takes connections from TCP balancers that begin each one with a PROXY protocol header (see
// ReadProxyHeader), and hands each on with the client's address the header names. A peer that
// is not a trusted proxy is closed as soon as it is accepted, and so is one whose header is not
// in whole within `headerTimeout` or is no header.
//
// One thread of its own waits on the listening socket and on every header still due (poll),
// reading no further than the header, so the serving loops never wait for one.
class ProxyProtocolListener {
public:
    // Takes the connected socket (its header read, nothing after it) and the client's address.
    using HandOver = std::function<void(int socket, const sockaddr* client, socklen_t length)>;

    ProxyProtocolListener(TrustedProxies trusted, std::chrono::milliseconds headerTimeout, std::size_t maxWaiting,
                          HandOver handOver);
    ProxyProtocolListener(const ProxyProtocolListener&) = delete;
    ProxyProtocolListener& operator=(const ProxyProtocolListener&) = delete;
    ~ProxyProtocolListener(); // Stop()

    // Listens on `listenSocket` (owned from now on, closed on every path).
    bool Start(int listenSocket, std::string& error);
    // Closes the listening socket and every connection whose header is still due.
    void Stop();

    // Connections closed without being handed on: untrusted peers, late or broken headers.
    std::size_t Closed() const { return closed_; }

private:
    void Run();

    const TrustedProxies trusted_;
    const std::chrono::milliseconds headerTimeout_;
    const std::size_t maxWaiting_; // headers waited for at once; a peer beyond them is closed
    const HandOver handOver_;
    int listenSocket_ = -1;
    int wake_ = -1; // an eventfd that ends Run
    std::thread thread_;
    std::atomic<std::size_t> closed_{0};
};

} // namespace service
