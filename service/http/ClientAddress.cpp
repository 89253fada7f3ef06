#include "service/http/ClientAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace service {

std::string LimitedAs(std::string_view address) {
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

std::string NetworkOf(const sockaddr* address) {
    if (address == nullptr) {
        return {};
    }
    if (address->sa_family == AF_INET) {
        const auto* bytes =
            reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        return std::string("4") + std::string(reinterpret_cast<const char*>(bytes), 3);
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& bytes = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&bytes)) {
            return std::string("4") + std::string(reinterpret_cast<const char*>(&bytes.s6_addr[12]), 3);
        }
        return std::string("6") + std::string(reinterpret_cast<const char*>(bytes.s6_addr), 7);
    }
    return {};
}

bool ConnectionsPerNetwork::Admits(const std::string& network) const {
    std::lock_guard lock(mutex_);
    const auto found = open_.find(network);
    return found == open_.end() || found->second < cap_;
}

bool ConnectionsPerNetwork::Add(const std::string& network) {
    std::lock_guard lock(mutex_);
    return ++open_[network] <= cap_;
}

void ConnectionsPerNetwork::Remove(const std::string& network) {
    std::lock_guard lock(mutex_);
    const auto found = open_.find(network);
    if (found != open_.end() && --found->second == 0) {
        open_.erase(found);
    }
}

} // namespace service
