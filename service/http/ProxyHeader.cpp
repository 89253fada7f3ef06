/*
 * Judges the bytes read so far from a connection's start: they make a whole header, cannot become
 * one, or need a stated number more. ReadProxyHeader tells the version by the first bytes, then
 * ReadV1 splits a text line or ReadV2 reads fixed offsets. No state is kept between calls, so the
 * caller passes everything read so far each time. Until the length is known, the number asked for
 * rests on the shortest header still possible.
 */
#include "service/http/ProxyHeader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace service {
namespace {

using State = ProxyHeaderRead::State;

constexpr std::string_view kV1Start = "PROXY ";
// The length is given because of the zero byte inside, where a view of the plain literal would
// end.
constexpr std::string_view kV2Signature{"\r\n\r\n\0\r\nQUIT\n", 12};
constexpr std::size_t kShortest = 15; // "PROXY UNKNOWN\r\n"; a version 2 header is at least 16
constexpr std::size_t kV2Fixed = 16;

ProxyHeaderRead More(std::size_t more) {
    ProxyHeaderRead read;
    read.state = State::More;
    read.more = more;
    return read;
}

ProxyHeaderRead Bad() {
    return {};
}

ProxyHeaderRead Whole(std::size_t length, std::optional<IpAddress> source = std::nullopt, std::uint16_t port = 0) {
    ProxyHeaderRead read;
    read.state = State::Whole;
    read.length = length;
    read.source = source;
    read.sourcePort = port;
    return read;
}

// Compares just the part both have: "PRO" passes for "PROXY ", and no bytes at all pass for either
// start.
bool StartsLike(std::string_view bytes, std::string_view start) {
    const auto n = std::min(bytes.size(), start.size());
    return bytes.substr(0, n) == start.substr(0, n);
}

// A port as version 1 writes it: 0 to 65535 in decimal, no leading zero.
std::optional<std::uint16_t> V1Port(std::string_view text) {
    // Five digits at most cannot overflow `value`; the range check below is for numbers such as
    // 70000.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Two spaces in a row give an empty field, and an empty line gives one, so the first field exists
// in each case.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (true) {
        const auto space = line.find(' ');
        fields.push_back(line.substr(0, space));
        if (space == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(space + 1);
    }
}

ProxyHeaderRead ReadV1(std::string_view bytes) {
    const auto end = bytes.find("\r\n");
    if (end == std::string_view::npos) {
        if (bytes.size() >= kProxyV1Longest || bytes.find('\n') != std::string_view::npos) {
            return Bad();
        }
        // The line may end right after the last byte read: no further than its carriage return.
        const std::size_t more = bytes.back() == '\r' ? 1 : 2;
        // With 106 bytes read just one more is asked for, so a line never grows past the 107
        // allowed.
        return More(std::min(more, kProxyV1Longest - bytes.size()));
    }
    const std::size_t length = end + 2;
    if (length > kProxyV1Longest || bytes.substr(0, end).find('\n') != std::string_view::npos) {
        return Bad();
    }
    // The start holds no line end, so `end` is at least 6 and the subtraction cannot wrap.
    const auto fields = Fields(bytes.substr(kV1Start.size(), end - kV1Start.size()));
    if (fields[0] == "UNKNOWN") {
        return Whole(length); // whatever follows is to be ignored
    }
    if ((fields[0] != "TCP4" && fields[0] != "TCP6") || fields.size() != 5) {
        return Bad();
    }
    const bool v6 = fields[0] == "TCP6";
    const auto source = ParseIpAddress(fields[1]);
    const auto destination = ParseIpAddress(fields[2]);
    const auto sourcePort = V1Port(fields[3]);
    if (!source || !destination || !sourcePort || !V1Port(fields[4])) {
        return Bad();
    }
    // Each address written the way its family is: TCP4 dotted, TCP6 with colons.
    for (const auto address : {fields[1], fields[2]}) {
        if ((address.find(':') != std::string_view::npos) != v6) {
            return Bad();
        }
    }
    return Whole(length, source, *sourcePort);
}

std::uint16_t BigEndian16(const unsigned char* bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

ProxyHeaderRead ReadV2(std::string_view text) {
    if (text.size() < kV2Fixed) {
        return More(kV2Fixed - text.size());
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned version = bytes[12] >> 4;
    const unsigned command = bytes[12] & 0x0f;
    if (version != 2 || command > 1) {
        return Bad();
    }
    // Bytes 14 and 15 count what follows the fixed part: 0x00 0x0C gives 16 + 12 = 28.
    const std::size_t length = kV2Fixed + BigEndian16(&bytes[14]);
    if (length > kProxyV2Longest) {
        return Bad();
    }
    if (text.size() < length) {
        return More(length - text.size());
    }
    const unsigned family = bytes[13];
    if (command == 0) {
        return Whole(length); // LOCAL: the balancer's own connection
    }
    const unsigned char* addresses = &bytes[kV2Fixed];
    if (family == 0x11) { // TCP over IPv4: source, destination, their ports
        // Two addresses of 4 bytes and two ports of 2; the source port is at offset 8. Anything
        // beyond is counted in `length` but not looked at.
        if (length < kV2Fixed + 12) {
            return Bad();
        }
        IpAddress source;
        // Stored as an IPv4-mapped IPv6 address: ff ff, then the four bytes.
        source.bytes[10] = 0xff;
        source.bytes[11] = 0xff;
        std::memcpy(&source.bytes[12], addresses, 4);
        return Whole(length, source, BigEndian16(&addresses[8]));
    }
    if (family == 0x21) { // TCP over IPv6
        if (length < kV2Fixed + 36) {
            return Bad();
        }
        IpAddress source;
        std::memcpy(source.bytes.data(), addresses, 16);
        return Whole(length, source, BigEndian16(&addresses[32]));
    }
    // Unspecified, UDP or a local socket: the connection itself is the client's.
    return Whole(length);
}

} // namespace

ProxyHeaderRead ReadProxyHeader(std::string_view bytes) {
    const bool v1 = StartsLike(bytes, kV1Start);
    const bool v2 = StartsLike(bytes, kV2Signature);
    if (!v1 && !v2) {
        return Bad();
    }
    if (bytes.size() < kShortest) {
        return More(kShortest - bytes.size());
    }
    // From 15 bytes on both starts have been compared in full, so exactly one of them matched.
    return v2 ? ReadV2(bytes) : ReadV1(bytes);
}

} // namespace service
