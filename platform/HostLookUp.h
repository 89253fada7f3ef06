#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// A name look-up: the first IPv4 address (host byte order) of a name, or nothing.
using HostLookUp = std::function<std::optional<std::uint32_t>()>;

// Runs `lookUp` on a thread of its own and waits at most `timeout` for its answer. The system
// resolver cannot be interrupted and may take minutes when its servers do not answer, so a
// look-up still running at the deadline is left to finish in the background and its answer is
// dropped. Without a thread to spare the look-up runs here, unbounded.
std::optional<std::uint32_t> LookUpWithin(HostLookUp lookUp, std::chrono::milliseconds timeout);

// The system resolver's first IPv4 address (host byte order) for `host`, unbounded in time; on
// Windows the caller holds a use of the socket library. Nothing for an empty name or one
// holding a zero byte, which would silently shorten the name looked up.
std::optional<std::uint32_t> ResolveIPv4(const std::string& host);

// What ResolveIPv4 asks in place of the system resolver; nullptr restores the system's. For
// tests: a resolver that never answers, without a name server that never answers.
using NameResolver = std::optional<std::uint32_t> (*)(const std::string& host);
void SetNameResolver(NameResolver resolver);

} // namespace platform
