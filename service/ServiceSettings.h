#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service {

// Connections the service holds open at once, from all clients together.
inline constexpr unsigned kMaxConnections = 1024;

struct RateLimit {
    std::uint32_t perMinute = 0; // requests allowed per minute, also the burst size
};

struct ServiceSettings {
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = 80; // 0: any free port, printed at start
    std::string database = "./highscores.sqlite";
    std::string publicHost = "localhost";    // written into the directory document
    std::optional<std::uint16_t> publicPort; // none: the port actually listened on
    std::string scriptPath = "/";            // folder of the highscore script, as the launcher prefixes it
    std::string motd = "Welcome to the online highscore list.";
    std::int64_t keyTtlSeconds = 24 * 60 * 60;
    RateLimit savesPerKey{5};
    RateLimit savesPerAddress{30};
    RateLimit downloadsPerAddress{60};
    unsigned threads = 2;
    unsigned connectionsPerAddress = 64; // open at once from one client address
    unsigned connectionTimeoutSeconds = 10;
    unsigned lingerMilliseconds = 2000;
};

// What the command line asks for: serve, print help, or run a moderation command.
struct CommandLine {
    ServiceSettings settings;
    bool help = false;
    std::vector<std::string> command; // empty: serve
};

struct CommandLineResult {
    std::optional<CommandLine> value;
    std::string error;
};

CommandLineResult ParseCommandLine(const std::vector<std::string>& arguments);

// Empty when the settings can be served; otherwise why not. Checks that the directory
// document the launcher reads back stays unambiguous.
std::string ValidateSettings(const ServiceSettings& settings);

std::string UsageText();

} // namespace service
