#pragma once

#include "service/http/TrustedProxies.h"

#include <optional>
#include <string_view>
#include <vector>

namespace service {

// Which header a trusted proxy names the client in. Only the one the balancer writes may be
// read: it passes the other on as the player sent it.
enum class ForwardedHeader { XForwardedFor, Forwarded };

// The hops a header names, nearest the player first, each an address, or nothing where the
// hop is not one ("unknown", an obfuscated name "_x1", anything unreadable). Ports are dropped.
//   X-Forwarded-For: 192.0.2.7, 198.51.100.2:4711, [2001:db8::1]:80, 2001:db8::2
std::vector<std::optional<IpAddress>> XForwardedForHops(std::string_view value);
//   Forwarded: for=192.0.2.7;proto=http, for="[2001:db8::1]:4711", for=unknown
std::vector<std::optional<IpAddress>> ForwardedHops(std::string_view value);

// The player's address among `hops` as a trusted proxy passed them on: the last hop that is not
// itself a trusted proxy (those before it were written by the player, who may write anything).
// Nothing when that hop is no address, or there are no hops: then the peer's own address counts.
// When every hop is a trusted proxy, the first.
std::optional<IpAddress> ClientAmong(const std::vector<std::optional<IpAddress>>& hops, const TrustedProxies& trusted);

} // namespace service
