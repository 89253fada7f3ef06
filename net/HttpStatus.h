#pragma once

#include <optional>
#include <string_view>

namespace net {

// The status code when the reply starts with an HTTP status line ("HTTP/1.0 403 Forbidden"),
// nothing when it starts with anything else (a server may answer with bare text or not at all).
std::optional<int> HttpStatusCode(std::string_view reply);

// A status code by which the server says it did not take the request: 4xx and 5xx, and 3xx too,
// since a redirect answers with somewhere else rather than with the request done.
bool IsRefusal(int statusCode);

} // namespace net
