// service_memory: what the service's tables in memory cost per entry. Above all a live key as
// the running service keeps it: the service binary is started on a fresh SQLite file, hands out
// KEYS keys to real downloads over loopback (highscore_load), and its resident memory is read
// from /proc before and after; then it is started again on that file, and the memory and the
// wait of the first download show what loading the keys at start costs. Beside that the live-key
// table on its own and an entry of a rate limiter. Prints figures; not a test.
#include "net/WholeNumber.h"
#include "service/http/RateLimiter.h"
#include "service/storage/sqlite/LiveKeys.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Allocated memory, the large blocks malloc maps on their own (the index of the live keys) too.
std::size_t HeapInUse() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void LiveKeysAlone(std::size_t count) {
    const auto before = HeapInUse();
    {
        service::LiveKeys keys;
        for (std::size_t i = 0; i < count; ++i) {
            // Random-looking numbers, rising row ids, a new board version now and then.
            const auto key = static_cast<std::int32_t>(i * 2654435761u);
            keys.Add(key, service::LiveKey{static_cast<std::int64_t>(i + 1), 1'700'000'000,
                                           static_cast<std::int64_t>(i / 50)});
        }
        const auto used = HeapInUse() - before;
        std::printf("live-key table alone:      %8zu keys  %8.1f MB  %6.1f bytes per key (index %zu slots)\n", count,
                    used / 1e6, static_cast<double>(used) / static_cast<double>(count), keys.IndexCapacity());
    }
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Resident memory of a process as the kernel counts it (VmRSS), in bytes; 0 when unknown.
std::size_t ResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
        }
    }
    return 0;
}

// The service binary as a child, its standard error in a file.
class Service {
public:
    Service(const std::string& binary, const std::vector<std::string>& arguments, const std::filesystem::path& log) {
        std::vector<std::string> storage{binary};
        storage.insert(storage.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : storage) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (std::freopen(log.c_str(), "w", stderr) == nullptr ||
                std::freopen("/dev/null", "w", stdout) == nullptr) {
                ::_exit(127);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
        for (int wait = 0; pid_ > 0 && wait < 600; ++wait) {
            std::smatch match;
            const auto text = ReadWholeFile(log);
            if (std::regex_search(text, match, listening)) {
                port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(stderr, "the service did not start:\n%s\n", ReadWholeFile(log).c_str());
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    ~Service() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool Running() const { return port_ != 0; }
    pid_t Pid() const { return pid_; }
    std::uint16_t Port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// One download the way the launcher asks, read to the end; false when it got no list.
bool Download(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    const std::string request = "GET /highscore2.php?action=get HTTP/1.0\r\n\r\n";
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return answer.rfind("HTTP/1.1 200", 0) == 0 || answer.rfind("HTTP/1.0 200", 0) == 0;
}

// Runs highscore_load for `count` downloads against `port`; true when it ended well.
bool Downloads(const std::string& load, std::uint16_t port, std::size_t count) {
    const std::string command = load + " --mode download --port " + std::to_string(port) + " --cycles " +
                                std::to_string(count) + " --connections 32 --timeout-ms 30000 > /dev/null";
    return std::system(command.c_str()) == 0;
}

double PerKey(std::size_t after, std::size_t before, std::size_t keys) {
    return (static_cast<double>(after) - static_cast<double>(before)) / static_cast<double>(keys);
}

// Settings that let one loopback client download as fast as it can.
std::vector<std::string> ServiceArguments(const std::filesystem::path& db, std::size_t keys) {
    return {"--listen",
            "127.0.0.1",
            "--port",
            "0",
            "--db",
            db.string(),
            "--downloads-per-address",
            "4000000000",
            "--max-live-keys",
            std::to_string(keys + 100'000)};
}

void KeysInTheRunningService(const std::string& binary, const std::string& load, std::size_t keys) {
    char folder[] = "/tmp/service-memory-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return;
    }
    const std::filesystem::path dir(folder);
    const auto db = dir / "h.sqlite";
    constexpr std::size_t kWarmUp = 20'000; // buffers, caches and the allocator's arenas settle first
    {
        Service service(binary, ServiceArguments(db, keys), dir / "issue.log");
        if (!service.Running() || !Downloads(load, service.Port(), kWarmUp)) {
            std::fprintf(stderr, "cannot warm the service up\n");
            std::filesystem::remove_all(dir);
            return;
        }
        const auto before = ResidentBytes(service.Pid());
        const auto started = Clock::now();
        if (!Downloads(load, service.Port(), keys)) {
            std::fprintf(stderr, "the downloads failed\n");
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        std::this_thread::sleep_for(std::chrono::seconds(2)); // the last log lines and prunings
        const auto after = ResidentBytes(service.Pid());
        std::printf("running service, issued:   %8zu keys  %8.1f MB  %6.1f bytes per key (resident %.1f MB -> %.1f MB; "
                    "%.0f downloads/s)\n",
                    keys, (static_cast<double>(after) - static_cast<double>(before)) / 1e6, PerKey(after, before, keys),
                    before / 1e6, after / 1e6, static_cast<double>(keys) / seconds);
    }
    // A service on a file of one key is the baseline for one started on the file of them all.
    std::size_t baseline = 0;
    {
        Service service(binary, ServiceArguments(dir / "empty.sqlite", keys), dir / "empty.log");
        if (service.Running() && Download(service.Port())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            baseline = ResidentBytes(service.Pid());
        }
    }
    {
        const auto launched = Clock::now();
        Service service(binary, ServiceArguments(db, keys), dir / "load.log");
        const double listening = std::chrono::duration<double, std::milli>(Clock::now() - launched).count();
        const auto asked = Clock::now();
        const bool answered = service.Running() && Download(service.Port());
        const double firstDownload = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto loaded = ResidentBytes(service.Pid());
        std::printf("running service, loaded:   %8zu keys  %8.1f MB  %6.1f bytes per key (resident %.1f MB, %.1f MB "
                    "with one key)\n",
                    keys, (static_cast<double>(loaded) - static_cast<double>(baseline)) / 1e6,
                    PerKey(loaded, baseline, keys), loaded / 1e6, baseline / 1e6);
        std::printf("start on that file:        listening after %.0f ms; the first download %s after %.0f ms more\n",
                    listening, answered ? "answered" : "FAILED", firstDownload);
    }
    std::filesystem::remove_all(dir);
}

void RateLimiterEntries(std::size_t count, bool ipv6) {
    const auto before = HeapInUse();
    service::RateLimiter limiter(60, count);
    const auto now = service::RateLimiter::Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        char who[64];
        if (ipv6) {
            std::snprintf(who, sizeof who, "2001:db8:%zx:%zx::/64", i >> 16, i & 0xFFFF);
        } else {
            std::snprintf(who, sizeof who, "10.%zu.%zu.%zu", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
        }
        limiter.Allow(who, now);
    }
    const auto used = HeapInUse() - before;
    std::printf("rate limiter, %s:        %8zu callers  %6.1f MB  %6.1f bytes per caller\n", ipv6 ? "IPv6" : "IPv4",
                limiter.Tracked(), used / 1e6, static_cast<double>(used) / static_cast<double>(count));
}

} // namespace

int main(int argc, char** argv) {
    // service_memory [KEYS [SERVICE LOAD]]: how many keys the running service hands out
    // (default 300000), and the service and load generator binaries (default: those built
    // beside this one).
    const auto keys = argc > 1 ? net::ParseWholeNumber<std::size_t>(argv[1]) : std::optional<std::size_t>(300'000);
    if (!keys || *keys < 1000 || argc == 3 || argc > 4) {
        std::fprintf(stderr, "usage: service_memory [KEYS [SERVICE_BINARY LOAD_BINARY]] (KEYS at least 1000)\n");
        return 2;
    }
    const std::string binary = argc == 4 ? argv[2] : HIGHSCORE_SERVICE_BINARY;
    const std::string load = argc == 4 ? argv[3] : HIGHSCORE_LOAD_BINARY;
    LiveKeysAlone(1'000'000);
    KeysInTheRunningService(binary, load, *keys);
    RateLimiterEntries(100'000, false);
    RateLimiterEntries(100'000, true);
    return 0;
}
