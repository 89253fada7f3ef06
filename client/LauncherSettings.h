#pragma once

#include "platform/SocketExchange.h"

#include <cstdint>
#include <string>

// Values built into the launcher; the user configures nothing at run time. Tests hand the
// window other values through its constructor.
struct LauncherSettings {
    std::string directoryHost;
    std::int32_t directoryPort = 80;
    std::string gameDownloadPage;
    platform::ExchangeLimits exchangeLimits;
};

// The values this build was configured with.
LauncherSettings BuiltInLauncherSettings();
