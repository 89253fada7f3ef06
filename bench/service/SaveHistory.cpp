// service_save_history: what a save costs under a key that already made many saves, against a
// key's first save. A key gets EARLIER saves (default 10,000), each adding ROWS new entries
// (default 100, what an upload can hold); then, alternately, the first save of a fresh key and
// one more save under the busy key are timed, each adding one new top score, and the medians
// are printed. Every save commits to the disk as the service's do. Prints figures; not a test.
//
//   service_save_history [DB] [EARLIER] [ROWS] [TIMED]
//
// DB is a SQLite file (default: a fresh one in a temporary folder) or a postgresql:// URI of an
// empty database.
#include "net/WholeNumber.h"
#include "service/board/BoardMerge.h"
#include "service/board/Highscores.h"
#include "service/storage/OpenStore.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using service::UnixTime;

constexpr UnixTime kNow = 1'700'000'000;

std::size_t Argument(int argc, char** argv, int index, std::size_t fallback) {
    if (argc <= index) {
        return fallback;
    }
    const auto value = net::ParseWholeNumber<std::uint32_t>(argv[index]);
    if (!value || *value == 0) {
        std::fprintf(stderr, "argument %d must be a positive number\n", index);
        std::exit(2);
    }
    return *value;
}

// Hands out the next number each time.
service::KeySource Counting(std::int32_t& next) {
    return [&next]() -> std::optional<std::int32_t> { return next++; };
}

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    std::string folder;
    std::string database = argc > 1 ? argv[1] : "";
    if (database.empty()) {
        char pattern[] = "/tmp/save-history-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        folder = pattern;
        database = folder + "/h.sqlite";
    }
    const std::size_t earlier = Argument(argc, argv, 2, 10'000);
    const std::size_t rows = std::min<std::size_t>(Argument(argc, argv, 3, 100), service::kBoardSize);
    const std::size_t timed = Argument(argc, argv, 4, 100);

    std::string error;
    auto store = service::OpenStore(database, service::StoreOptions{2}, error);
    service::BoardRules rules;
    rules.savesPerKeyPerMinute = 1'000'000'000; // the rate is not what is measured here
    auto board = store ? service::Highscores::Start(std::move(store), rules, error) : nullptr;
    if (!board) {
        std::fprintf(stderr, "cannot open %s: %s\n", database.c_str(), error.c_str());
        return 1;
    }
    std::int32_t nextKey = 1;
    const auto keys = Counting(nextKey);
    std::int32_t nextScore = 1'000'000;
    // An upload: the list handed out with the key, its lowest `fresh` rows replaced by new scores.
    const auto upload = [&](std::vector<net::ListEntry> list, std::size_t fresh) {
        for (std::size_t i = 0; i < fresh && i < list.size(); ++i) {
            list[list.size() - 1 - i] = net::ListEntry{"H", nextScore++};
        }
        return list;
    };

    const auto busy = board->IssueList("10.0.0.1", kNow, keys);
    if (!busy) {
        std::fprintf(stderr, "cannot hand out a key\n");
        return 1;
    }
    const auto start = Clock::now();
    std::deque<std::future<service::SaveOutcome>> inFlight;
    for (std::size_t i = 0; i < earlier; ++i) {
        auto done = std::make_shared<std::promise<service::SaveOutcome>>();
        inFlight.push_back(done->get_future());
        board->ApplySaveAsync(busy->key, upload(busy->board->entries, rows), "10.0.0.1", kNow,
                              [done](service::SaveOutcome outcome) { done->set_value(std::move(outcome)); });
        while (inFlight.size() >= 64 || (i + 1 == earlier && !inFlight.empty())) {
            if (inFlight.front().get().status != service::SaveStatus::Saved) {
                std::fprintf(stderr, "an earlier save was not stored\n");
                return 1;
            }
            inFlight.pop_front();
        }
    }
    std::printf("%zu earlier saves under one key, %zu new entries each, stored in %.1f s\n", earlier, rows,
                Milliseconds(Clock::now() - start) / 1000);

    std::vector<double> first;
    std::vector<double> later;
    for (std::size_t i = 0; i < timed; ++i) {
        const auto fresh = board->IssueList("10.0.0.1", kNow, keys);
        if (!fresh) {
            std::fprintf(stderr, "cannot hand out a key\n");
            return 1;
        }
        auto list = upload(fresh->board->entries, 1);
        auto at = Clock::now();
        if (board->ApplySave(fresh->key, list, "10.0.0.1", kNow).added.size() != 1) {
            std::fprintf(stderr, "a first save did not add its score\n");
            return 1;
        }
        first.push_back(Milliseconds(Clock::now() - at));
        list = upload(busy->board->entries, 1);
        at = Clock::now();
        if (board->ApplySave(busy->key, list, "10.0.0.1", kNow).added.size() != 1) {
            std::fprintf(stderr, "a save under the busy key did not add its score\n");
            return 1;
        }
        later.push_back(Milliseconds(Clock::now() - at));
    }
    const double a = Median(first);
    const double b = Median(later);
    std::printf("first save of a fresh key:                   median %.3f ms (%zu saves)\n", a, timed);
    std::printf("save under the key with %zu earlier saves: median %.3f ms (%zu saves)\n", earlier, b, timed);
    std::printf("ratio: %.2f (goal: at most 1.2)\n", a > 0 ? b / a : 0.0);
    board.reset();
    if (!folder.empty()) {
        std::filesystem::remove_all(folder);
    }
    return 0;
}
