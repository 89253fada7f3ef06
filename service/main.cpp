// highscore-service: the reference online highscore list for the launcher, and its moderation
// commands. See --help.
#include "service/HttpServer.h"
#include "service/KeyGenerator.h"
#include "service/Moderation.h"
#include "service/RequestRouter.h"
#include "service/ServiceSettings.h"
#include "service/SqliteStorage.h"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

namespace {

int Moderate(const service::CommandLine& line) {
    std::string error;
    auto storage = service::SqliteStorage::Open(line.settings.database, error);
    if (!storage) {
        std::cerr << "cannot open " << line.settings.database << ": " << error << "\n";
        return 1;
    }
    return service::RunModeration(line.command, *storage, std::cout, std::cerr);
}

// Every connection holds a descriptor, and so does every finished one while it drains: the
// usual soft limit of 1024 would be reached before the connection limits are.
void RaiseDescriptorLimit() {
    rlimit limit{};
    constexpr rlim_t kWanted = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kWanted && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = std::min(limit.rlim_max, kWanted);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int Serve(const service::ServiceSettings& settings) {
    // Only the waiting thread below takes these; the server threads inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    RaiseDescriptorLimit();

    std::string error;
    service::StorageLimits limits;
    limits.maxLiveKeys = static_cast<std::size_t>(settings.maxLiveKeys);
    limits.saveRetentionSeconds = settings.saveRetentionSeconds;
    auto storage = service::SqliteStorage::Open(settings.database, error, limits);
    if (!storage) {
        std::cerr << "cannot open " << settings.database << ": " << error << "\n";
        return 1;
    }
    const auto listener = service::BindListener(settings.listenAddress, settings.port, error);
    if (!listener) {
        std::cerr << error << "\n";
        return 1;
    }
    const std::uint16_t port = service::ListeningPort(*listener);
    service::RequestRouter router(settings, settings.publicPort.value_or(port), *storage, &service::RandomKey);
    service::HttpServerOptions options;
    options.threads = settings.threads;
    options.connectionLimit = settings.maxConnections;
    options.perAddressConnectionLimit = settings.connectionsPerAddress;
    options.connectionTimeoutSeconds = settings.connectionTimeoutSeconds;
    options.linger = std::chrono::milliseconds(settings.lingerMilliseconds);
    service::HttpServer server;
    const auto route = [&router](const service::HttpRequest& r, service::Reply reply) {
        router.Route(r, std::move(reply));
    };
    if (!server.Start(*listener, route, options, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    std::cerr << "listening on " << settings.listenAddress << ":" << port << std::endl;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
    std::cerr << "stopped" << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto parsed = service::ParseCommandLine(arguments);
    if (!parsed.value) {
        std::cerr << parsed.error << "\n\n" << service::UsageText();
        return 2;
    }
    const auto& line = *parsed.value;
    if (line.help) {
        std::cout << service::UsageText();
        return 0;
    }
    if (!line.command.empty()) {
        return Moderate(line);
    }
    if (const auto why = service::ValidateSettings(line.settings); !why.empty()) {
        std::cerr << why << "\n";
        return 2;
    }
    return Serve(line.settings);
}
