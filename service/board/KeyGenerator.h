#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace service {

// Where download keys come from; nothing when no key can be made.
using KeySource = std::function<std::optional<std::int32_t>()>;

// A key from the kernel's random source, never 0 (a launcher that never downloaded sends 0).
// Nothing when the random source fails.
std::optional<std::int32_t> RandomKey();

} // namespace service
