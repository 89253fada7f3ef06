#pragma once

#include "client/ClientServices.h"

namespace client {

inline constexpr const char* kGameProgram = "vornask.exe";

// The real system: sockets bounded by `limits`, files in the working folder, the system clock
// and the game program beside the launcher.
ClientServices SystemServices(const platform::ExchangeLimits& limits);

} // namespace client
