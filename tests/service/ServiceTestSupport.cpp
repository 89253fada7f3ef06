/*
 * Gives the service's tests their settings, boards and expected lists, and runs the whole service
 * inside the test process. InProcessService opens a board on a SQLite file, binds a listener and
 * connects both through a router and an HTTP server; a step that fails leaves Ok() false, so tests
 * check it before using the board or router. AnsweredSaves is shared between threads and guards
 * its scores with a mutex.
 */
#include "ServiceTestSupport.h"

#include "service/board/KeyGenerator.h"
#include "service/storage/sqlite/SqliteStore.h"

#include <stdlib.h>

#include <algorithm>

namespace service::test {

void AnsweredSaves::Add(std::int32_t score) {
    const std::lock_guard lock(mutex_);
    scores_.insert(score);
    added_.notify_all();
}

// Counts distinct scores, not calls to Add. The condition is checked before sleeping too, so
// scores added earlier count.
bool AnsweredSaves::WaitFor(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return added_.wait_for(lock, limit, [&] { return scores_.size() >= count; });
}

std::set<std::int32_t> AnsweredSaves::Scores() const {
    const std::lock_guard lock(mutex_);
    return scores_;
}

std::set<std::int32_t> ScoresAdded(const std::vector<SaveRecord>& saves) {
    std::set<std::int32_t> scores;
    for (const auto& save : saves) {
        for (const auto& entry : save.added) {
            scores.insert(entry.score);
        }
    }
    return scores;
}

Pairs P(const Entries& list) {
    Pairs pairs;
    for (const auto& entry : list) {
        pairs.push_back(P(entry));
    }
    return pairs;
}

std::pair<std::string, std::int32_t> P(const net::ListEntry& entry) {
    return {entry.name, entry.score};
}

Entries DefaultList() {
    Entries list;
    for (std::int32_t k = 0; k < 100; ++k) {
        list.push_back({"ABC", k});
    }
    return list;
}

// Takes out one row per entry of `out`, so two equal rows need the entry twice; an entry not found
// is skipped. New rows go to the end, unsorted.
Entries Swap(Entries list, const Entries& out, const Entries& in) {
    for (const auto& gone : out) {
        const auto found = std::ranges::find_if(
            list, [&](const net::ListEntry& e) { return e.name == gone.name && e.score == gone.score; });
        if (found != list.end()) {
            list.erase(found);
        }
    }
    list.insert(list.end(), in.begin(), in.end());
    return list;
}

Entries Played(Entries list, const Entries& scores) {
    const auto length = list.size();
    list.insert(list.end(), scores.begin(), scores.end());
    // Stable: a new score ranks below the rows of an equal score already there.
    std::ranges::stable_sort(list, std::ranges::greater{}, &net::ListEntry::score);
    // Cuts the lowest rows: scores 5, 3 with a new 3 sort to 5, 3, 3, and the new one drops off.
    list.resize(length);
    return list;
}

scores::HighscoreTable ToTable(const Entries& list) {
    scores::HighscoreTable table{};
    for (std::size_t i = 0; i < list.size() && i < table.size(); ++i) {
        const auto& name = list[i].name;
        // A missing letter becomes 0, so "AB" gives 'A', 'B', 0. The cast keeps bytes above 127
        // from turning negative.
        auto letter = [&](std::size_t at) { return at < name.size() ? static_cast<unsigned char>(name[at]) : 0; };
        table[i] = scores::HighscoreEntry{list[i].score, letter(0), letter(1), letter(2)};
    }
    return table;
}

Entries RowsOf(const std::vector<BoardEntry>& board) {
    Entries rows;
    for (const auto& row : board) {
        rows.push_back(row.entry);
    }
    return rows;
}

ServiceSettings TestSettings(const std::filesystem::path& database) {
    ServiceSettings settings;
    settings.listenAddress = "127.0.0.1";
    settings.port = 0;
    settings.database = database.string();
    settings.board.savesPerKeyPerMinute = 1000;
    settings.savesPerAddress.perMinute = 1000;
    settings.downloadsPerAddress.perMinute = 1000;
    settings.threads = 2;
    return settings;
}

BoardRules TestRules(std::int64_t keyTtl) {
    BoardRules rules;
    rules.keyTtlSeconds = keyTtl;
    rules.savesPerKeyPerMinute = 1'000'000;
    return rules;
}

std::unique_ptr<Highscores> OpenSqliteBoard(const std::string& path, const BoardRules& rules) {
    std::string error;
    auto store = SqliteStore::Open(path, error);
    // When the store did not open, Start is skipped and `error` keeps the reason from Open.
    auto board = store ? Highscores::Start(std::move(store), rules, error) : nullptr;
    EXPECT_TRUE(board) << error;
    return board;
}

InProcessService::InProcessService(const ServiceSettings& settings, std::chrono::milliseconds linger) {
    std::string error;
    board_ = OpenSqliteBoard(settings.database, settings.board);
    const auto listener = board_ ? BindListener(settings.listenAddress, settings.port, error) : std::nullopt;
    if (!listener) {
        return;
    }
    // The configured port may be 0, so the real one is read from the listener before the router
    // needs it.
    port_ = ListeningPort(*listener);
    router_ = std::make_unique<RequestRouter>(settings, settings.publicPort.value_or(port_), *board_, &RandomKey);
    auto options = HttpServerOptionsOf(settings, settings.maxConnections);
    options.linger = linger;
    options.logRequests = false;
    // The handler uses router_ through `this`. server_ is declared last and thus destroyed first,
    // while the router and board still exist.
    ok_ = server_.Start(
        *listener, [this](const HttpRequest& r, Reply reply) { router_->Route(r, std::move(reply)); }, options, error);
}

KeySource Keys(std::deque<std::int32_t> keys) {
    return [keys = std::move(keys)]() mutable -> std::optional<std::int32_t> {
        if (keys.empty()) {
            return std::nullopt;
        }
        const auto key = keys.front();
        keys.pop_front();
        return key;
    };
}

} // namespace service::test
