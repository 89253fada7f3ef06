#pragma once

#include "service/http/ForwardedFor.h"
#include "service/http/HttpMessage.h"
#include "service/http/TrustedProxies.h"
#include "service/log/LogLine.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct MHD_Daemon;

namespace service {

class ProxyProtocolListener;

// Answers one request through the Reply it is given, at once or later from any thread.
using RequestHandler = std::function<void(const HttpRequest&, Reply)>;

struct HttpServerOptions {
    unsigned threads = 2;                                // event loops sharing the connections
    std::chrono::milliseconds headTimeout{10000};        // see RequestDeadlines
    std::chrono::milliseconds busyHeadTimeout{2000};     // the same while busy
    std::chrono::milliseconds connectionLifetime{60000}; // no request on a connection older than this
    unsigned requestsPerConnection = 100;                // the last one's answer ends the connection
    unsigned connectionTimeoutSeconds = 10;              // idle clients are cut off
    std::chrono::milliseconds linger{2000};              // see LingeringCloser
    std::size_t connectionMemoryLimit = 16 * 1024;       // bounds the request head
    unsigned connectionLimit = 10000;
    unsigned busyPercent = 80; // busy above this share of connectionLimit: see RequestDeadlines
    unsigned perAddressConnectionLimit = 64;
    unsigned perNetworkConnectionLimit = 256; // see NetworkOf
    bool logRequests = true;                  // one line per request to standard error
    // Balancers in front: their requests carry the client's address in `forwardedHeader`, and
    // they are held to neither per-address nor per-network cap (they carry many clients).
    TrustedProxies trustedProxies;
    ForwardedHeader forwardedHeader = ForwardedHeader::XForwardedFor;
    std::chrono::milliseconds proxyHeaderTimeout{3000}; // see ProxyProtocolListener
    LogFormat logFormat = LogFormat::Text;
    // A request for exactly this target is answered 204 by the server itself, unlogged, never
    // reaching the handler: how the service checks its own loops answer. Empty: none.
    std::string aliveTarget = {};
};

// A listening TCP socket bound to `address` (IPv4 or IPv6 text) and `port` (0: any free port).
// Nothing on failure, with the reason in `error`.
std::optional<int> BindListener(const std::string& address, std::uint16_t port, std::string& error);

// The port a bound socket listens on; 0 when it cannot be told.
std::uint16_t ListeningPort(int socket);

// HTTP on top of microhttpd. It accepts what the launcher sends (bare line feeds, no Host
// header, a relative target, zero padding after the request), hands the handler the raw
// request target, and closes every connection through a LingeringCloser.
//
// It serves GET and HEAD only: a request announcing a body is answered 400 before the body is
// read, and its connection closed. A connection ends after `requestsPerConnection` requests,
// or after `connectionLifetime`, and one address holds at most `perAddressConnectionLimit`, one
// network (see NetworkOf) at most `perNetworkConnectionLimit` at once, trusted proxies aside;
// see RequestDeadlines for what happens when busy. The client a request is from is its peer,
// or for a trusted proxy's requests the one the proxy names (see ClientAmong).
//
// Event loops (epoll, `threads` of them) serve all connections. A request the handler does not
// answer at once (one waiting for the storage's commit) has its connection suspended, so the
// loop goes on with other connections, and resumed when the answer comes.
class HttpServer {
public:
    HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer(); // Stop() without a bound

    // Serves on `listenSocket` (owned from now on, closed on every path) until Stop(), and with
    // `proxyProtocolSocket` (when not -1, owned likewise) also the connections a TCP balancer
    // hands on there (see ProxyProtocolListener), as if they came from the clients it names.
    bool Start(int listenSocket, RequestHandler handler, const HttpServerOptions& options, std::string& error,
               int proxyProtocolSocket = -1);

    // Takes no more connections and answers requests that come in on open ones with 503; waits
    // up to `grace` for every answer still due to be sent (and for the client to take it), then
    // closes everything. False when answers were still due at the end of `grace`: then the
    // server is left running as it is, as microhttpd cannot stop while a request waits.
    bool Stop(std::chrono::milliseconds grace = std::chrono::milliseconds::max());

    // Connections open now, as microhttpd counts them.
    std::size_t ConnectionsOpen() const;
    // Connections cut off because their request did not arrive whole in time.
    std::size_t SlowConnectionsCutOff() const;
    // Idle kept connections cut at the end of their lifetime or to make room while busy.
    std::size_t IdleConnectionsCutOff() const;

    struct Shared;   // what the microhttpd callbacks reach
    struct InFlight; // counts requests whose answer is still due

private:
    std::unique_ptr<Shared> shared_;
    MHD_Daemon* daemon_ = nullptr;
    std::unique_ptr<ProxyProtocolListener> proxyListener_;
};

} // namespace service
