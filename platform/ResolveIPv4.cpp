/*
 * Turns a host name into an IPv4 number, asking the resolver held in one atomic pointer or, while
 * that is null, the system's getaddrinfo.
 */
#include "platform/HostLookUp.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// Read by look-up threads that may still run while a test puts its own in place.
std::atomic<NameResolver> g_resolver{nullptr};

std::optional<std::uint32_t> AskSystemResolver(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in address{};
            std::memcpy(&address, entry->ai_addr, sizeof address);
            return ntohl(address.sin_addr.s_addr);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint32_t> ResolveIPv4(const std::string& host) {
    // c_str() is read only up to the first zero, so "a\0b" would be looked up as "a".
    if (host.empty() || host.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    // Loaded once, so the null test and the call see the same pointer even if it is replaced in
    // between.
    const NameResolver resolver = g_resolver.load();
    return resolver != nullptr ? resolver(host) : AskSystemResolver(host);
}

// Null brings the system's resolver back; a look-up already past its load keeps the old one.
void SetNameResolver(NameResolver resolver) {
    g_resolver.store(resolver);
}

} // namespace platform
