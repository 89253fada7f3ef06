#pragma once

#include "service/KeyGenerator.h"
#include "service/RateLimiter.h"
#include "service/RequestTarget.h"
#include "service/ServiceSettings.h"
#include "service/Storage.h"

#include <cstdint>
#include <functional>
#include <string>

namespace service {

struct HttpRequest {
    std::string method;
    std::string rawTarget; // exactly as sent, query included, nothing unescaped
    std::string client;    // the peer's address, without port
};

struct HttpResponse {
    unsigned status = 500;
    std::string contentType = "text/plain";
    std::string body;
};

struct RouterClocks {
    std::function<UnixTime()> wall;                            // key times and save records
    std::function<RateLimiter::Clock::time_point()> monotonic; // rate limits
};

RouterClocks SystemClocks();

// Turns one request into its answer: the directory document, the highscore script (download
// and save), and the public board page. Safe to call from several threads.
class RequestRouter {
public:
    // `publicPort` is the port written into the directory document.
    RequestRouter(const ServiceSettings& settings, std::uint16_t publicPort, Storage& storage, KeySource keys,
                  RouterClocks clocks = SystemClocks());

    HttpResponse Handle(const HttpRequest& request);

    const std::string& ScriptRoute() const { return scriptRoute_; }

private:
    HttpResponse Download(const std::string& client);
    HttpResponse Save(const RequestTarget& target, const std::string& client);
    HttpResponse Page();

    ServiceSettings settings_;
    std::string directory_;
    std::string scriptRoute_;
    Storage& storage_;
    KeySource keys_;
    RouterClocks clocks_;
    RateLimiter savesPerKey_;
    RateLimiter savesPerAddress_;
    RateLimiter downloadsPerAddress_;
};

} // namespace service
