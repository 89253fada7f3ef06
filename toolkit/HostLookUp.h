#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tk {

// A name look-up: the first IPv4 address (host byte order) of a name, or nothing.
using HostLookUp = std::function<std::optional<std::uint32_t>()>;

// Runs `lookUp` on a thread of its own and waits at most `timeout` for its answer. The system
// resolver cannot be interrupted and may take minutes when its servers do not answer, so a
// look-up still running at the deadline is left to finish in the background and its answer is
// dropped. Without a thread to spare the look-up runs here, unbounded.
std::optional<std::uint32_t> LookUpWithin(HostLookUp lookUp, std::chrono::milliseconds timeout);

} // namespace tk
