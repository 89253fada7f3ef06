#pragma once

#include "net/HighscoreList.h"
#include "scores/HighscoreTable.h"
#include "service/ServiceSettings.h"
#include "service/board/BoardMerge.h"
#include "service/board/Highscores.h"
#include "service/http/HttpServer.h"
#include "service/http/RequestRouter.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace service::test {

using Entries = std::vector<net::ListEntry>;

using TempDir = testsupport::TempFolder;

// Hands out the given keys in order, then nothing.
KeySource Keys(std::deque<std::int32_t> keys);

using Pairs = std::vector<std::pair<std::string, std::int32_t>>;

// Name and score pairs, for comparing and printing in expectations.
Pairs P(const Entries& list);
std::pair<std::string, std::int32_t> P(const net::ListEntry& entry);

// The board a new database starts with, rising: score k named "ABC".
Entries DefaultList();

// `list` with each entry of `out` taken out once and the entries of `in` put in.
Entries Swap(Entries list, const Entries& out, const Entries& in);

// The list a launcher holds after games that made `scores`: each ranks in and the lowest row
// makes way, so the list keeps its length; best first.
Entries Played(Entries list, const Entries& scores);

// The launcher's table for a list of at most 100 entries (names of at most 3 bytes).
scores::HighscoreTable ToTable(const Entries& list);

// Name and score of each row, best first.
Entries RowsOf(const std::vector<BoardEntry>& board);

// Settings for tests: loopback, any port, limits high enough to stay out of the way.
ServiceSettings TestSettings(const std::filesystem::path& database);

// The board's rules for tests of the storage: keys live `keyTtl` seconds, no per-key limit in
// the way.
BoardRules TestRules(std::int64_t keyTtl = 3600);

// The board on a SQLite file; nothing (and a failure) when it cannot be opened.
// The scores whose saves a service answered, added by client threads while the test waits for
// enough of them (to stop the service while saves still stream in).
class AnsweredSaves {
public:
    void Add(std::int32_t score);
    // Whether `count` were in before `limit` passed.
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit);
    std::set<std::int32_t> Scores() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable added_;
    std::set<std::int32_t> scores_;
};

// Every score the recorded saves added.
std::set<std::int32_t> ScoresAdded(const std::vector<SaveRecord>& saves);

std::unique_ptr<Highscores> OpenSqliteBoard(const std::string& path, const BoardRules& rules = TestRules());

// Board, router and HTTP server in this process, on 127.0.0.1 and a free port.
class InProcessService {
public:
    explicit InProcessService(const ServiceSettings& settings,
                              std::chrono::milliseconds linger = std::chrono::milliseconds(2000));
    bool Ok() const { return ok_; }
    std::uint16_t Port() const { return port_; }
    Highscores& Board() { return *board_; }
    RequestRouter& Router() { return *router_; }

private:
    bool ok_ = false;
    std::uint16_t port_ = 0;
    std::unique_ptr<Highscores> board_;
    std::unique_ptr<RequestRouter> router_;
    HttpServer server_;
};

// A test of the whole service in this process: `settings` as the test leaves them, then Start().
class InProcessServiceTest : public ::testing::Test {
protected:
    TempDir dir;
    ServiceSettings settings = TestSettings(dir.Path() / "h.sqlite");
    std::unique_ptr<InProcessService> service;

    void Start() {
        service = std::make_unique<InProcessService>(settings);
        ASSERT_TRUE(service->Ok());
    }
};

} // namespace service::test
