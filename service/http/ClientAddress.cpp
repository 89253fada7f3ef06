/*
 * Turns a peer's socket address into byte-string keys, by network or by exact address, and counts
 * open connections under such keys. Each Add needs one Remove, also when Add returned false.
 */
#include "service/http/ClientAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace service {

std::string NetworkOf(const sockaddr* address) {
    if (address == nullptr) {
        return {};
    }
    if (address->sa_family == AF_INET) {
        const auto* bytes =
            reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        // The address is in network byte order, so its first three bytes are the /24; the explicit
        // length keeps zero bytes, as in 10.0.0.7.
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

std::string AddressKeyOf(const sockaddr* address) {
    const auto ip = IpAddressOf(address);
    return ip ? std::string(reinterpret_cast<const char*>(ip->bytes.data()), ip->bytes.size()) : std::string();
}

bool OpenConnections::Admits(const std::string& group) const {
    std::lock_guard lock(mutex_);
    const auto found = open_.find(group);
    return found == open_.end() || found->second < cap_;
}

bool OpenConnections::Add(const std::string& group) {
    std::lock_guard lock(mutex_);
    // With a cap of 2 the third connection gets false but leaves the count at 3.
    return ++open_[group] <= cap_;
}

void OpenConnections::Remove(const std::string& group) {
    std::lock_guard lock(mutex_);
    const auto found = open_.find(group);
    // Dropping a group at zero keeps the map to groups with open connections.
    if (found != open_.end() && --found->second == 0) {
        open_.erase(found);
    }
}

} // namespace service
