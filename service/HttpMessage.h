#pragma once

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

// Takes the answer to one request: called exactly once, at once or later from another thread.
using Reply = std::function<void(HttpResponse)>;

} // namespace service
