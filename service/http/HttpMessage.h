#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace service {

struct HttpRequest {
    std::string method;
    // Exactly as sent, query included, nothing unescaped. A zero byte in it stands where the
    // target held one; what followed that byte is not known.
    std::string rawTarget;
    std::string client;           // the peer's address, without port
    std::string ifNoneMatch = {}; // the If-None-Match header field; empty when there is none
};

struct HttpResponse {
    unsigned status = 500;
    std::string contentType = "text/plain";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers = {}; // further header fields
};

// Takes the answer to one request: called exactly once, at once or later from another thread.
using Reply = std::function<void(HttpResponse)>;

} // namespace service
