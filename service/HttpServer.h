#pragma once

#include "service/LingeringCloser.h"
#include "service/RequestRouter.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct MHD_Daemon;

namespace service {

using RequestHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpServerOptions {
    unsigned threads = 4;
    unsigned connectionTimeoutSeconds = 10;           // idle or slow clients are cut off
    std::chrono::milliseconds linger{2000};           // see LingeringCloser
    std::size_t connectionMemoryLimit = 16 * 1024;    // bounds the request head
    unsigned connectionLimit = 256;
    unsigned perAddressConnectionLimit = 32;
    bool logRequests = true;                          // one line per request to standard error
};

// A listening TCP socket bound to `address` (IPv4 or IPv6 text) and `port` (0: any free port).
// Nothing on failure, with the reason in `error`.
std::optional<int> BindListener(const std::string& address, std::uint16_t port, std::string& error);

// The port a bound socket listens on; 0 when it cannot be told.
std::uint16_t ListeningPort(int socket);

// HTTP on top of microhttpd. It accepts what the launcher sends (bare line feeds, no Host
// header, a relative target, zero padding after the request), hands the handler the raw
// request target, and closes every connection through a LingeringCloser.
class HttpServer {
public:
    HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer();

    // Serves on `listenSocket` (owned from now on, closed on every path) until Stop().
    bool Start(int listenSocket, RequestHandler handler, const HttpServerOptions& options, std::string& error);
    void Stop();

    struct Shared; // what the microhttpd callbacks reach

private:
    std::unique_ptr<Shared> shared_;
    MHD_Daemon* daemon_ = nullptr;
};

} // namespace service
