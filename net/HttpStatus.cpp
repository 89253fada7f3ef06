/*
 * Reads the status code from the start of a server's reply, character by character, and tells
 * refusals from other codes; any departure from the pattern gives nothing.
 */
#include "net/HttpStatus.h"

namespace net {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<int> HttpStatusCode(std::string_view reply) {
    // "HTTP/" major [ "." minor ] " " three digits, then the end, a blank or the line's end.
    constexpr std::string_view kName = "HTTP/";
    // substr shortens itself to a short reply, which then simply compares unequal.
    if (reply.substr(0, kName.size()) != kName) {
        return std::nullopt;
    }
    std::size_t pos = kName.size();
    // The length is tested first; the increment then steps past the digit.
    if (pos >= reply.size() || !IsDigit(reply[pos++])) {
        return std::nullopt;
    }
    if (pos < reply.size() && reply[pos] == '.') {
        if (++pos >= reply.size() || !IsDigit(reply[pos++])) {
            return std::nullopt;
        }
    }
    if (pos + 4 > reply.size() || reply[pos] != ' ' || !IsDigit(reply[pos + 1]) || !IsDigit(reply[pos + 2]) ||
        !IsDigit(reply[pos + 3])) {
        return std::nullopt;
    }
    const std::size_t after = pos + 4;
    // Refuses a longer number, such as "HTTP/1.0 4031".
    if (after < reply.size() && reply[after] != ' ' && reply[after] != '\r' && reply[after] != '\n') {
        return std::nullopt;
    }
    return (reply[pos + 1] - '0') * 100 + (reply[pos + 2] - '0') * 10 + (reply[pos + 3] - '0');
}

bool IsRefusal(int statusCode) {
    return statusCode >= 300 && statusCode <= 599;
}

} // namespace net
