#include "service/http/ForwardedFor.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace service {
namespace {

bool IsPort(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc{} && end == text.data() + text.size() && value <= 65535;
}

// One node: "192.0.2.7", "192.0.2.7:80", "[2001:db8::1]", "[2001:db8::1]:80" or "2001:db8::1".
std::optional<IpAddress> NodeAddress(std::string_view node) {
    node = WithoutBlanks(node);
    if (node.starts_with('[')) {
        const auto close = node.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const auto rest = node.substr(close + 1);
        if (!rest.empty() && !(rest.front() == ':' && IsPort(rest.substr(1)))) {
            return std::nullopt;
        }
        const auto inside = node.substr(1, close - 1);
        if (inside.find(':') == std::string_view::npos) {
            return std::nullopt; // brackets hold IPv6 only
        }
        return ParseIpAddress(inside);
    }
    if (std::ranges::count(node, ':') == 1) {
        const auto colon = node.find(':');
        if (!IsPort(node.substr(colon + 1))) {
            return std::nullopt;
        }
        node = node.substr(0, colon); // IPv4 with a port
        if (node.find('.') == std::string_view::npos) {
            return std::nullopt;
        }
    }
    return ParseIpAddress(node);
}

// Splits at every `separator`, inside quotes too: a value a trusted proxy writes for the hop it
// adds never holds one, and a quote the player opens must not swallow the hops added after it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

// The value of a Forwarded pair: a token as it is, a quoted string without its quotes and
// escapes; nothing when a quoted string is not closed.
std::optional<std::string> PairValue(std::string_view value) {
    if (!value.starts_with('"')) {
        return value.find('"') == std::string_view::npos ? std::optional<std::string>(value) : std::nullopt;
    }
    std::string text;
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            text.push_back(value[++i]);
        } else if (value[i] == '"') {
            return i + 1 == value.size() ? std::optional<std::string>(text) : std::nullopt;
        } else {
            text.push_back(value[i]);
        }
    }
    return std::nullopt;
}

bool NameIs(std::string_view name, std::string_view wanted) {
    return name.size() == wanted.size() && std::ranges::equal(name, wanted, [](unsigned char a, unsigned char b) {
               return std::tolower(a) == std::tolower(b);
           });
}

// The for= of one element ("for=192.0.2.7;proto=http"); nothing when it names none or no address.
std::optional<IpAddress> ElementAddress(std::string_view element) {
    std::optional<IpAddress> found;
    bool seen = false;
    for (const auto pair : Split(element, ';')) {
        const auto trimmed = WithoutBlanks(pair);
        const auto equals = trimmed.find('=');
        if (equals == std::string_view::npos || !NameIs(WithoutBlanks(trimmed.substr(0, equals)), "for")) {
            continue;
        }
        if (seen) {
            return std::nullopt; // two for= in one hop: neither can be told the right one
        }
        seen = true;
        const auto value = PairValue(WithoutBlanks(trimmed.substr(equals + 1)));
        if (value) {
            found = NodeAddress(*value);
        }
    }
    return found;
}

} // namespace

std::vector<std::optional<IpAddress>> XForwardedForHops(std::string_view value) {
    std::vector<std::optional<IpAddress>> hops;
    if (WithoutBlanks(value).empty()) {
        return hops;
    }
    for (const auto node : Split(value, ',')) {
        hops.push_back(NodeAddress(node));
    }
    return hops;
}

std::vector<std::optional<IpAddress>> ForwardedHops(std::string_view value) {
    std::vector<std::optional<IpAddress>> hops;
    if (WithoutBlanks(value).empty()) {
        return hops;
    }
    for (const auto element : Split(value, ',')) {
        hops.push_back(ElementAddress(element));
    }
    return hops;
}

std::optional<IpAddress> ClientAmong(const std::vector<std::optional<IpAddress>>& hops, const TrustedProxies& trusted) {
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        if (!*hop || !trusted.Contains(**hop)) {
            return *hop;
        }
    }
    return hops.empty() ? std::nullopt : hops.front();
}

} // namespace service
