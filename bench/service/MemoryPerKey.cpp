// service_memory: what the service's tables in memory cost per entry: a live key on its own, a
// live key as the storage keeps it (SQLite's page cache included), and an entry of a rate
// limiter. Prints figures; not a test.
#include "net/WholeNumber.h"
#include "service/board/Highscores.h"
#include "service/http/RateLimiter.h"
#include "service/storage/sqlite/LiveKeys.h"
#include "service/storage/sqlite/SqliteStore.h"

#include <malloc.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace {

std::size_t HeapInUse() {
    return mallinfo2().uordblks;
}

std::size_t ResidentBytes() {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        long size = 0;
        if (std::fscanf(statm, "%ld %ld", &size, &pages) != 2) {
            pages = 0;
        }
        std::fclose(statm);
    }
    return static_cast<std::size_t>(pages) * 4096;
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
        std::printf("LiveKeys alone:        %8zu keys  %10.1f MB  %6.1f bytes per key\n", count, used / 1e6,
                    static_cast<double>(used) / static_cast<double>(count));
    }
}

void KeysInTheStorage(std::size_t count) {
    char folder[] = "/tmp/service-memory-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return;
    }
    const std::string path = std::string(folder) + "/h.sqlite";
    {
        std::string error;
        service::BoardRules rules;
        rules.maxLiveKeys = count;
        auto store = service::SqliteStore::Open(path, error);
        auto storage = store ? service::Highscores::Start(std::move(store), rules, error) : nullptr;
        if (!storage) {
            std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), error.c_str());
            return;
        }
        storage->IssueList("10.0.0.1", 1'700'000'000, [] { return 1; }); // the board is read
        const auto heap = HeapInUse();
        const auto resident = ResidentBytes();
        std::uint32_t next = 2;
        for (std::size_t done = 1; done < count;) {
            std::vector<std::future<bool>> issued;
            for (int i = 0; i < 1000 && done < count; ++i, ++done) {
                auto promise = std::make_shared<std::promise<bool>>();
                issued.push_back(promise->get_future());
                const auto key = static_cast<std::int32_t>(next++ * 2654435761u);
                storage->IssueListAsync(
                    "2001:db8::1", 1'700'000'000, [key] { return key; },
                    [promise](auto list) { promise->set_value(list.has_value()); });
            }
            for (auto& one : issued) {
                one.get();
            }
        }
        const auto used = HeapInUse() - heap;
        const auto grown = ResidentBytes() - resident;
        std::printf("keys in the storage:   %8zu keys  %10.1f MB  %6.1f bytes per key (heap; resident %.1f)\n", count,
                    used / 1e6, static_cast<double>(used) / static_cast<double>(count),
                    static_cast<double>(grown) / static_cast<double>(count));
    }
    std::filesystem::remove_all(folder);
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
    std::printf("rate limiter, %s: %8zu callers  %10.1f MB  %6.1f bytes per caller\n", ipv6 ? "IPv6" : "IPv4",
                limiter.Tracked(), used / 1e6, static_cast<double>(used) / static_cast<double>(count));
}

} // namespace

int main(int argc, char** argv) {
    // service_memory [KEYS]: how many keys the storage hands out (default 300000).
    const auto keys = argc > 1 ? net::ParseWholeNumber<std::size_t>(argv[1]) : std::optional<std::size_t>(300'000);
    if (!keys || *keys < 2) {
        std::fprintf(stderr, "usage: service_memory [KEYS]\n");
        return 2;
    }
    LiveKeysAlone(1'000'000);
    KeysInTheStorage(*keys);
    RateLimiterEntries(100'000, false);
    RateLimiterEntries(100'000, true);
    return 0;
}
