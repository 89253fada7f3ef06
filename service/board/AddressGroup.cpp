/*
 * Turns a client address into the text its requests are counted under, by parsing it and clearing
 * the host half of IPv6.
 */
#include "service/board/AddressGroup.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace service {

std::string LimitedAs(std::string_view address) {
    // The size limit leaves room in the zeroed buffer for the terminator inet_pton needs; longer
    // text cannot be an IPv6 address.
    if (address.find(':') == std::string_view::npos || address.size() >= INET6_ADDRSTRLEN) {
        return std::string(address);
    }
    char text[INET6_ADDRSTRLEN] = {};
    std::memcpy(text, address.data(), address.size());
    in6_addr bytes{};
    if (inet_pton(AF_INET6, text, &bytes) != 1) {
        return std::string(address);
    }
    if (IN6_IS_ADDR_V4MAPPED(&bytes)) {
        return inet_ntop(AF_INET, &bytes.s6_addr[12], text, sizeof text) != nullptr ? text : std::string(address);
    }
    std::memset(&bytes.s6_addr[8], 0, 8);
    if (inet_ntop(AF_INET6, &bytes, text, sizeof text) == nullptr) {
        return std::string(address);
    }
    return std::string(text) + "/64";
}

} // namespace service
