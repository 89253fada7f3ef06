#pragma once

#include "service/board/BoardRules.h"
#include "service/http/HttpServer.h"
#include "service/log/LogLine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service {

struct RateLimit {
    std::uint32_t perMinute = 0; // requests allowed per minute, also the burst size
};

struct ServiceSettings {
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = 80;                      // 0: any free port, printed at start
    std::string database = "./highscores.sqlite"; // a SQLite file, or a postgresql:// URI
    unsigned databaseConnections = 4;             // PostgreSQL: one changes the board, the rest hand out keys
    std::string publicHost = "localhost";         // written into the directory document
    std::optional<std::uint16_t> publicPort;      // none: the port actually listened on
    std::string scriptPath = "/";                 // folder of the highscore script, as the launcher prefixes it
    std::string motd = "Welcome to the online highscore list.";
    BoardRules board; // key lifetime, live keys, save retention, saves per key, plausibility
    RateLimit savesPerAddress{30};
    RateLimit downloadsPerAddress{60};
    RateLimit pagesPerAddress{120}; // the board page, and the directory document, each
    unsigned threads = 2;
    unsigned maxConnections = 10000;         // open at once from all clients together
    unsigned connectionsPerAddress = 64;     // open at once from one client address
    unsigned connectionsPerNetwork = 256;    // open at once from one /24 (IPv4) or /56 (IPv6)
    unsigned connectionLifetimeSeconds = 60; // no request is taken on a connection older than this
    unsigned requestsPerConnection = 100;    // a kept connection ends after this many
    unsigned headTimeoutSeconds = 10;        // from the connection's start to the whole request
    unsigned busyHeadTimeoutSeconds = 2;     // the same above 80% of maxConnections
    unsigned connectionTimeoutSeconds = 10;
    unsigned lingerMilliseconds = 2000;
    unsigned stopTimeoutSeconds = 5; // answers still due at a stop get this long
    // Balancers in front: whose word on the client's address is taken, in which header, and a
    // second listener for TCP balancers that speak the PROXY protocol ("ADDRESS:PORT", empty: none).
    TrustedProxies trustedProxies;
    ForwardedHeader forwardedHeader = ForwardedHeader::XForwardedFor;
    std::string proxyProtocolListen;
    unsigned proxyHeaderTimeoutSeconds = 5;
    // --metrics-listen: where /metrics, /healthz and /readyz are served ("ADDRESS:PORT", empty:
    // nowhere); never a public port.
    std::string metricsListen;
    // Backups of a SQLite file taken by the service itself: all three, or none (empty, 0, 0).
    std::string backupFolder;
    unsigned backupEverySeconds = 0;
    unsigned backupKeep = 0;               // the newest this many are kept
    LogFormat logFormat = LogFormat::Text; // of the lines on standard error while serving
};

// What the command line asks for: serve, print help, or run a moderation command.
struct CommandLine {
    ServiceSettings settings;
    bool help = false;
    std::vector<std::string> command; // empty: serve; a command's own options ("--key", "42") included
    std::string operatorName;         // --operator: who runs a moderation command (default: the login name)
    std::string reason;               // --reason: why, for the audit log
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

// "192.0.2.7:8080" or "[2001:db8::1]:8080" as its address and port; nothing when it is neither.
std::optional<std::pair<std::string, std::uint16_t>> ParseListenAddress(std::string_view text);

// How the HTTP server serves what the settings ask for, with at most `connections` open at once
// (fewer than --max-connections when the open-file limit leaves no room for more).
HttpServerOptions HttpServerOptionsOf(const ServiceSettings& settings, unsigned connections);

} // namespace service
