// highscore-service: the reference online highscore list for the launcher, and its moderation
// commands. See --help.
#include "service/ServiceSettings.h"
#include "service/board/BoardExport.h"
#include "service/board/BoardImport.h"
#include "service/board/Highscores.h"
#include "service/board/KeyGenerator.h"
#include "service/board/Moderation.h"
#include "service/http/HttpServer.h"
#include "service/http/RequestRouter.h"
#include "service/metrics/LivenessProbe.h"
#include "service/metrics/MetricsListener.h"
#include "service/metrics/ServiceMetrics.h"
#include "service/storage/OpenStore.h"
#include "service/storage/sqlite/ScheduledBackups.h"
#include "service/storage/sqlite/ServiceLock.h"
#include "service/storage/sqlite/SqliteBackup.h"

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using service::LogEvent;
using service::LogLevel;

// A line of the service's own on standard error, in the settings' log format; in text as it
// always was, without a time stamp.
void Say(const service::ServiceSettings& settings, LogLevel level, const char* event, const std::string& text,
         LogEvent::Fields fields = {}) {
    // The last argument leaves the event unstamped, which matters in text only: a JSON line has
    // its time either way.
    service::WriteLog(settings.logFormat, LogEvent(level, event, text, std::move(fields), false));
}

// Opens the database the settings name and starts the board's work on it; nothing after saying
// why on standard error.
std::unique_ptr<service::Highscores> OpenBoard(const service::ServiceSettings& settings, unsigned connections,
                                               service::StoreObserver* observer = nullptr) {
    std::string error;
    auto store = service::OpenStore(settings.database, service::StoreOptions{connections, settings.logFormat}, error);
    // Start runs only if the store opened. Both steps report through the same `error`, so the
    // message below gives the reason of whichever one failed.
    auto board = store ? service::Highscores::Start(std::move(store), settings.board, error, observer) : nullptr;
    if (!board) {
        Say(settings, LogLevel::Error, "start-failed",
            "cannot open " + service::DatabaseForDisplay(settings.database) + ": " + error, {{"error", error}});
    }
    return board;
}

// The name the audit log records a moderation command under: --operator, else the user it runs
// as (under the packaged unit's dynamic user, the service's own name).
std::string OperatorName(const service::CommandLine& line) {
    if (!line.operatorName.empty()) {
        return line.operatorName;
    }
    // Goes by the effective user, the one whose rights the command runs with. An id without an
    // account entry is recorded by number, for example "uid 1234".
    const passwd* user = ::getpwuid(::geteuid());
    return user != nullptr && user->pw_name != nullptr ? user->pw_name : "uid " + std::to_string(::geteuid());
}

// Runs one moderation command on a board opened just for it. The moderator's name, the reason and
// the current time are fixed once, before the command runs, and the command's own result becomes
// the exit code.
int Moderate(const service::CommandLine& line) {
    auto board = OpenBoard(line.settings, 2);
    if (!board) {
        return 1;
    }
    const service::Moderator moderator{OperatorName(line), line.reason,
                                       static_cast<service::UnixTime>(std::time(nullptr))};
    return service::RunModeration(line.command, *board, moderator, std::cout, std::cerr);
}

// Runs an export or an import. The command must not be empty, and any word but "export" is taken
// as an import, so main checks the word before calling.
int Transfer(const service::CommandLine& line) {
    auto board = OpenBoard(line.settings, 2);
    if (!board) {
        return 1;
    }
    if (line.command[0] == "export") {
        return service::RunExport(line.command, *board, std::cout, std::cerr);
    }
    return service::RunImport(line.command, *board, static_cast<service::UnixTime>(std::time(nullptr)), std::cout,
                              std::cerr);
}

constexpr const char* kPgDumpHint =
    "a PostgreSQL database is backed up with pg_dump and put back with pg_restore (see Backups in the README)";

// Copies the database file without opening a board on it. Exit code 2 means the command was given
// wrongly or does not fit the database, 1 that the copy itself failed.
int Backup(const service::CommandLine& line) {
    const auto& database = line.settings.database;
    if (service::IsPostgresUri(database)) {
        std::cerr << "backup copies a SQLite file: " << kPgDumpHint << "\n";
        return 2;
    }
    if (line.command.size() != 2) {
        std::cerr << "usage: highscore-service --db FILE backup OUT\n";
        return 2;
    }
    std::string error;
    if (!service::BackupSqlite(database, line.command[1], error)) {
        std::cerr << "backup failed: " << error << "\n";
        return 1;
    }
    std::cout << "backup of " << database << " written to " << line.command[1] << "\n";
    return 0;
}

// `restore ROW` puts a hidden row back; a word that is not a number names a backup file.
bool IsBackupRestore(const std::vector<std::string>& command) {
    // "restore 17" is a row and goes on to moderation, "restore old.db" is a file. A file named
    // with digits alone, say 2024, needs a path such as ./2024 to be taken as one.
    return command.size() == 2 && command[0] == "restore" && !command[1].empty() &&
           command[1].find_first_not_of("0123456789") != std::string::npos;
}

// Reads command[1] without checking, so it may be called only after IsBackupRestore accepted the
// command.
int Restore(const service::CommandLine& line) {
    const auto& database = line.settings.database;
    if (service::IsPostgresUri(database)) {
        std::cerr << "restore puts back a SQLite file: " << kPgDumpHint << "\n";
        return 2;
    }
    std::vector<std::string> kept;
    std::string error;
    if (!service::RestoreSqlite(database, line.command[1], kept, error)) {
        std::cerr << "restore failed: " << error << "\n";
        return 1;
    }
    std::cout << "restored " << database << " from " << line.command[1] << "\n";
    for (const auto& file : kept) {
        std::cout << "kept what it replaced as " << file << "\n";
    }
    return 0;
}

// Descriptors besides the connections: finished ones while they drain, the database and its
// log, epoll and the like.
constexpr rlim_t kLingeringDescriptors = 4096;
// Both reserves are added to the wanted connections and taken off again when the limit falls
// short, so the two calculations must use the same ones.
constexpr rlim_t kOtherDescriptors = 256;

// Every connection holds a descriptor, and so does every finished one while it drains: the
// usual soft limit of 1024 would be reached long before the connection limits are. Returns the
// connections the limit leaves room for, at most `wanted`.
unsigned RaiseDescriptorLimit(unsigned wanted) {
    // For 1000 wanted connections this is 1000 + 4096 + 256 = 5352 descriptors.
    const rlim_t needed = wanted + kLingeringDescriptors + kOtherDescriptors;
    rlimit limit{};
    // With the limit unknown, the wanted number is kept as it is.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return wanted;
    }
    // The soft limit is only ever raised, and no further than the hard one, which needs no extra
    // rights. Reading it back afterwards shows what really took effect, so a refused change simply
    // counts as the old limit.
    if (limit.rlim_cur < needed && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = std::min(limit.rlim_max, needed);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur >= needed || limit.rlim_cur == RLIM_INFINITY) {
        return wanted;
    }
    // If 5000 descriptors are all there is when 5352 are needed, 5000 - 4352 = 648 connections
    // remain. The comparison comes first because rlim_t is unsigned: below the reserves the
    // subtraction would wrap to a huge number, so 1 is returned instead.
    const rlim_t room = limit.rlim_cur > kLingeringDescriptors + kOtherDescriptors
                            ? limit.rlim_cur - kLingeringDescriptors - kOtherDescriptors
                            : 1;
    return static_cast<unsigned>(room);
}

// Starts the service, waits for SIGINT or SIGTERM and stops it again. Start-up goes from the lock
// and the database over the listeners to the router, the server, the metrics and the backups; a
// failure at any of these is logged and ends with 1. Objects are declared in the order they depend
// on each other, so an early return destroys the users before what they use.
int Serve(const service::ServiceSettings& settings, double startTime) {
    // Only the waiting thread below takes these; the server threads inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before anything that starts a thread: a thread created earlier would keep the
    // signals unblocked, and one of them could end the process there instead of waking sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    const unsigned connections = RaiseDescriptorLimit(settings.maxConnections);
    if (connections < settings.maxConnections) {
        Say(settings, LogLevel::Warning, "connection-limit",
            "the open-file limit leaves room for " + std::to_string(connections) +
                " connections; serving at most that many",
            {{"connections", std::int64_t{connections}}});
    }

    // Held until the process ends: a restore refuses to replace the file under a running service.
    std::unique_ptr<service::ServiceLock> lock;
    std::string error;
    if (!service::IsPostgresUri(settings.database)) {
        bool held = false;
        // Taken before the database is opened, so a second service or a running restore is noticed
        // before this process touches the file. `held` tells that case from other failures and
        // adds the advice to the message.
        lock = service::ServiceLock::Take(settings.database, held, error);
        if (!lock) {
            Say(settings, LogLevel::Error, "start-failed",
                "cannot serve " + settings.database + ": " + error +
                    (held ? "; stop the other service, or let the restore finish, first" : ""),
                {{"error", error}});
            return 1;
        }
    }
    // Counted from the start, so the first scrape already holds the first requests.
    const auto metricsAt = service::ParseListenAddress(settings.metricsListen);
    const bool metricsServed = metricsAt.has_value();
    // Declared before the board and the router, which are given a pointer to it, so it outlives
    // both.
    std::optional<service::ServiceMetrics> metrics;
    if (metricsServed) {
        metrics.emplace(HIGHSCORE_SERVICE_VERSION, startTime);
    }
    auto board = OpenBoard(settings, settings.databaseConnections, metrics ? &*metrics : nullptr);
    if (!board) {
        return 1;
    }
    const auto listener = service::BindListener(settings.listenAddress, settings.port, error);
    if (!listener) {
        Say(settings, LogLevel::Error, "start-failed", error, {{"error", error}});
        return 1;
    }
    const std::uint16_t port = service::ListeningPort(*listener);
    // -1 stands for no such listener, in the clean-up below and in the call that starts the
    // server.
    int proxyListener = -1;
    if (const auto proxyAt = service::ParseListenAddress(settings.proxyProtocolListen)) {
        const auto bound = service::BindListener(proxyAt->first, proxyAt->second, error);
        if (!bound) {
            Say(settings, LogLevel::Error, "start-failed", error, {{"error", error}});
            ::close(*listener);
            return 1;
        }
        proxyListener = *bound;
        const auto proxyPort = service::ListeningPort(proxyListener);
        Say(settings, LogLevel::Info, "listening-proxy-protocol",
            "listening for the PROXY protocol on " + proxyAt->first + ":" + std::to_string(proxyPort),
            {{"address", proxyAt->first}, {"port", std::int64_t{proxyPort}}});
    }
    std::optional<int> metricsListener;
    if (metricsAt) {
        // Bound before the server starts, so a metrics address already in use ends the start while
        // no request has been taken yet. From here on a failure has up to three descriptors to
        // deal with.
        metricsListener = service::BindListener(metricsAt->first, metricsAt->second, error);
        if (!metricsListener) {
            ::close(*listener);
            if (proxyListener >= 0) {
                ::close(proxyListener);
            }
            Say(settings, LogLevel::Error, "start-failed", error + " (--metrics-listen)", {{"error", error}});
            return 1;
        }
    }
    // The directory document carries the configured public port if there is one, else the port the
    // listener really got, which is why the listener is bound before the router is made.
    service::RequestRouter router(settings, settings.publicPort.value_or(port), *board, &service::RandomKey);
    auto options = service::HttpServerOptionsOf(settings, connections);
    if (metricsServed) {
        // Chosen before the server starts because the server and the probe must both know the same
        // target; the options carry it to each.
        options.aliveTarget = service::LivenessProbe::RandomTarget();
        // Set before the server starts, as the router reads the pointer without a lock while
        // answering.
        router.Observe(&*metrics);
    }
    service::HttpServer server;
    // Holds the router by reference, so the router has to live as long as the server can still
    // call this.
    const auto route = [&router](const service::HttpRequest& r, service::Reply reply) {
        router.Route(r, std::move(reply));
    };
    if (!server.Start(*listener, route, options, error, proxyListener)) {
        if (metricsListener) {
            ::close(*metricsListener);
        }
        Say(settings, LogLevel::Error, "start-failed", error, {{"error", error}});
        return 1;
    }
    std::optional<service::LivenessProbe> probe;
    std::optional<service::MetricsListener> health;
    if (metricsServed) {
        // Only now are there a running server and a router to read; the same call with null
        // pointers undoes it before they go.
        metrics->Watch(&server, &router);
        probe.emplace(settings.listenAddress, port, options.aliveTarget);
        health.emplace(*metrics, *probe, *board);
        // The probe starts before the listener that reports on it, and a probe that fails to start
        // keeps the listener from starting.
        if (!probe->Start() || !health->Start(*metricsListener, error)) {
            Say(settings, LogLevel::Error, "start-failed", "cannot serve the metrics: " + error, {{"error", error}});
            return 1;
        }
        const auto metricsPort = service::ListeningPort(*metricsListener);
        Say(settings, LogLevel::Info, "metrics-listening",
            "metrics and health on " + metricsAt->first + ":" + std::to_string(metricsPort),
            {{"address", metricsAt->first}, {"port", std::int64_t{metricsPort}}});
    }
    std::optional<service::ScheduledBackups> backups;
    if (!settings.backupFolder.empty()) {
        backups.emplace(settings.database, settings.backupFolder, std::chrono::seconds(settings.backupEverySeconds),
                        settings.backupKeep, settings.logFormat);
        if (!backups->Start(error)) {
            Say(settings, LogLevel::Error, "start-failed", error, {{"error", error}});
            return 1;
        }
    }
    // Logged last, once every configured part has started, so whoever waits for this line can rely
    // on the metrics and backups being up too.
    Say(settings, LogLevel::Info, "listening", "listening on " + settings.listenAddress + ":" + std::to_string(port),
        {{"address", settings.listenAddress}, {"port", std::int64_t{port}}});
    int signal = 0;
    // The signals have been blocked since the start, so one sent during start-up is still pending
    // and is taken here at once.
    sigwait(&stopSignals, &signal);
    if (health) {
        health->Stop(); // no scrape reads the server and router past their end
        probe->Stop();
        metrics->Watch(nullptr, nullptr);
    }
    if (!server.Stop(std::chrono::seconds(settings.stopTimeoutSeconds))) {
        // The storage may be stuck: what it has not committed was never answered either.
        Say(settings, LogLevel::Error, "stop-timeout",
            "answers still due after " + std::to_string(settings.stopTimeoutSeconds) + " s; stopped without them",
            {{"timeout_seconds", std::int64_t{settings.stopTimeoutSeconds}}});
        // Ends the process without running destructors, since those of the board or the server
        // could wait for the same stuck storage. The exit code tells this from an orderly stop.
        std::_Exit(1);
    }
    backups.reset(); // a backup under way finishes first
    board.reset();   // nothing is queued any more: every request was answered
    Say(settings, LogLevel::Info, "stopped", "stopped");
    return 0;
}

} // namespace

// Picks what to run from the first command word; with no command the process serves. Wrong usage
// or settings give 2, a failure while running gives 1, and success gives 0.
int main(int argc, char** argv) {
    // Taken before anything else, as seconds since the epoch with a fraction, so the metrics
    // report the start of the process and not the end of its start-up.
    const double startTime = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto parsed = service::ParseCommandLine(arguments);
    if (!parsed.value) {
        std::cerr << parsed.error << "\n\n" << service::UsageText();
        return 2;
    }
    const auto& line = *parsed.value;
    if (line.help) {
        // Help that was asked for goes to standard output with 0; the same text after a parse
        // error goes to standard error with 2.
        std::cout << service::UsageText();
        return 0;
    }
    if (!line.command.empty() && line.command[0] == "backup") {
        return Backup(line);
    }
    // Has to come before the moderation branch, which takes every command left over, including
    // "restore" with a row number.
    if (IsBackupRestore(line.command)) {
        return Restore(line);
    }
    if (!line.command.empty() && (line.command[0] == "export" || line.command[0] == "import")) {
        return Transfer(line);
    }
    if (!line.command.empty()) {
        return Moderate(line);
    }
    // Checked for serving only: the commands above have returned by now, so a setting that matters
    // to the server alone cannot keep them from running.
    if (const auto why = service::ValidateSettings(line.settings); !why.empty()) {
        std::cerr << why << "\n";
        return 2;
    }
    return Serve(line.settings, startTime);
}
