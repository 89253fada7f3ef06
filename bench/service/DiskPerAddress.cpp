// service_disk_per_address: how much database one client address can make the service store.
// One address drives the service's own request handling (the router, its per-address limits at
// their defaults, the board on a fresh SQLite file) for MINUTES minutes of simulated time (60)
// at its save limit: a save attempt every 2 s, a download for a fresh key whenever its key has
// used its per-key allowance or was refused, each save putting ROWS new top scores over the
// lowest rows of its list, for ROWS 1, 11, 12 and 100. The database's growth (its used pages, with
// retention not yet reached) per accepted save and per address-day is printed for each.
// Prints figures; not a test.
//
//   service_disk_per_address [MINUTES]
#include "net/HighscoreList.h"
#include "net/NumberText.h"
#include "net/WholeNumber.h"
#include "service/ServiceSettings.h"
#include "service/board/BoardMerge.h"
#include "service/board/SaveAllowance.h"
#include "service/http/RequestRouter.h"
#include "service/storage/OpenStore.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using service::UnixTime;

constexpr UnixTime kStart = 1'700'000'000;

// Bytes the file's used pages hold, as another connection sees the committed database.
std::int64_t UsedBytes(const std::string& path) {
    sqlite3* db = nullptr;
    std::int64_t pages[3] = {0, 0, 0};
    const char* pragmas[] = {"PRAGMA page_count", "PRAGMA freelist_count", "PRAGMA page_size"};
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        for (int i = 0; i < 3; ++i) {
            sqlite3_stmt* query = nullptr;
            if (sqlite3_prepare_v2(db, pragmas[i], -1, &query, nullptr) == SQLITE_OK &&
                sqlite3_step(query) == SQLITE_ROW) {
                pages[i] = sqlite3_column_int64(query, 0);
            }
            sqlite3_finalize(query);
        }
    }
    sqlite3_close(db);
    return (pages[0] - pages[1]) * pages[2];
}

struct Figures {
    std::size_t attempts = 0;
    std::size_t accepted = 0;
    std::size_t downloads = 0;
    std::int64_t grown = 0;
};

bool Run(std::size_t rows, int minutes, Figures& figures) {
    char pattern[] = "/tmp/disk-per-address-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return false;
    }
    const std::string folder = pattern;
    service::ServiceSettings settings; // the default limits
    settings.database = folder + "/h.sqlite";
    std::string error;
    auto store = service::OpenStore(settings.database, service::StoreOptions{}, error);
    auto board = store ? service::Highscores::Start(std::move(store), settings.board, error) : nullptr;
    if (!board) {
        std::fprintf(stderr, "cannot open the board: %s\n", error.c_str());
        return false;
    }
    UnixTime wall = kStart;
    service::RateLimiter::Clock::time_point monotonic{};
    service::RequestRouter router(settings, 8080, *board, &service::RandomKey,
                                  service::RouterClocks{[&] { return wall; }, [&] { return monotonic; }});
    const std::string client = "192.0.2.7";
    const auto get = [&](const std::string& target) {
        return router.Handle(service::HttpRequest{"GET", target, client});
    };

    std::int32_t key = 0;
    std::vector<net::ListEntry> list; // best first
    std::uint32_t keySaves = 0;
    std::int32_t nextScore = 1'000'000;
    const auto download = [&] {
        const auto answer = get("/highscore2.php?action=get");
        const auto parsed = answer.status == 200 ? net::ParseHighscoreList(answer.body) : std::nullopt;
        if (!parsed) {
            return false;
        }
        ++figures.downloads;
        key = parsed->key;
        list.clear();
        for (const auto& row : parsed->entries) {
            std::string name;
            for (const std::int32_t letter : {row.Letter1, row.Letter2, row.Letter3}) {
                if (letter != 0) {
                    name += static_cast<char>(letter);
                }
            }
            list.push_back(net::ListEntry{name, row.Score});
        }
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
        keySaves = 0;
        return true;
    };
    if (!download()) {
        std::fprintf(stderr, "the first download failed\n");
        return false;
    }
    const auto before = UsedBytes(settings.database);
    for (int step = 0; step < minutes * 30; ++step) {
        wall += 2;
        monotonic += std::chrono::seconds(2);
        if (keySaves >= settings.board.savesPerKeyPerMinute) {
            download();
        }
        auto upload = list;
        for (std::size_t i = 0; i < rows && i < upload.size(); ++i) {
            upload[upload.size() - 1 - i] = net::ListEntry{"Z", nextScore++};
        }
        std::string scores;
        for (auto it = upload.rbegin(); it != upload.rend(); ++it) { // rising, as the launcher sends
            scores += (scores.empty() ? "" : ",") + it->name + "," + net::WriteNumber(it->score);
        }
        ++figures.attempts;
        const auto answer = get("/highscore2.php?action=save&key=" + net::WriteNumber(key) + "&scores=" + scores);
        if (answer.status == 200) {
            ++figures.accepted;
            ++keySaves;
            std::stable_sort(upload.begin(), upload.end(),
                             [](const auto& a, const auto& b) { return a.score > b.score; });
            list = upload;
        } else if (answer.status == 403) {
            download();
        }
    }
    board.reset(); // everything committed and checkpointed
    figures.grown = UsedBytes(settings.database) - before;
    std::filesystem::remove_all(folder);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int minutes = 60;
    if (argc > 1) {
        const auto value = net::ParseWholeNumber<std::uint32_t>(argv[1]);
        if (!value || *value == 0 || *value > 24 * 60) {
            std::fprintf(stderr, "usage: service_disk_per_address [MINUTES (1 to 1440)]\n");
            return 2;
        }
        minutes = static_cast<int>(*value);
    }
    std::printf("one address at the default limits, %d simulated minutes per run\n", minutes);
    std::printf("%6s %10s %10s %10s %14s %16s\n", "rows", "attempts", "accepted", "downloads", "bytes/save",
                "MB/address-day");
    double worst = 0;
    // Just below and at the rows that make a save count as two, and a whole list.
    for (const std::size_t rows :
         {std::size_t{1}, service::kRowsPerCharge - 1, service::kRowsPerCharge, service::kBoardSize}) {
        Figures figures;
        if (!Run(rows, minutes, figures)) {
            return 1;
        }
        const double perSave =
            figures.accepted > 0 ? static_cast<double>(figures.grown) / static_cast<double>(figures.accepted) : 0;
        const double perDay = static_cast<double>(figures.grown) / minutes * 24 * 60 / 1e6;
        worst = std::max(worst, perDay);
        std::printf("%6zu %10zu %10zu %10zu %14.0f %16.1f\n", rows, figures.attempts, figures.accepted,
                    figures.downloads, perSave, perDay);
    }
    std::printf("worst: %.1f MB a day from one address (goal: at most 20)\n", worst);
    return 0;
}
