// Two service processes on one PostgreSQL database, as behind a load balancer: players download
// from one and save on the other.
#include "RawClient.h"
#include "ServiceProcess.h"
#include "TestDatabase.h"

#include "net/Requests.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

namespace service::test {
namespace {

using namespace std::chrono_literals;

class MultiInstanceTest : public ::testing::Test {
protected:
    TestDatabase database{Backend::Postgres};
    TempDir logs;
    ServiceProcess a;
    ServiceProcess b;

    void SetUp() override {
        ASSERT_TRUE(database.Ok());
        ASSERT_TRUE(Start(a, "a.log"));
        ASSERT_TRUE(Start(b, "b.log"));
    }

    bool Start(ServiceProcess& service, const std::string& log) {
        return service.Start({"--port", "0", "--db", database.Location(), "--db-connections", "3", "--saves-per-key",
                              "100000", "--saves-per-address", "100000", "--downloads-per-address", "100000"},
                             logs.Path() / log);
    }

    static std::optional<net::DownloadedList> Download(const ServiceProcess& service) {
        const auto reply = RawExchange(service.Port(), PadToBlock(net::DownloadRequest("/"), 256));
        return net::ParseHighscoreList(reply.bytes);
    }

    // The first line of the answer's body; empty when there was no answer.
    static std::string Save(const ServiceProcess& service, std::int32_t key, const Entries& list) {
        const auto reply =
            RawExchange(service.Port(), PadToBlock(net::UploadRequest("/", key, ToTable(list)), net::kUploadBlockSize));
        const auto body = BodyOf(reply.bytes);
        return body.substr(0, body.find('\n'));
    }
};

// The downloaded list, rising as the launcher holds it, with its lowest entry replaced by a new
// score: a game that beat the list's last place.
Entries Beaten(const net::DownloadedList& list, const std::string& name, std::int32_t score) {
    Entries entries;
    for (const auto& entry : list.entries) {
        entries.push_back({scores::EntryName(entry), entry.Score});
    }
    entries.front() = net::ListEntry{name, score};
    return entries;
}

TEST_F(MultiInstanceTest, PlayersDownloadingFromOneAndSavingOnTheOtherAllKeepTheirScores) {
    constexpr int kPlayers = 6;
    constexpr int kRounds = 20;
    std::atomic<int> saved{0};
    std::vector<std::thread> players;
    for (int p = 0; p < kPlayers; ++p) {
        players.emplace_back([&, p] {
            const ServiceProcess& from = p % 2 == 0 ? a : b;
            const ServiceProcess& to = p % 2 == 0 ? b : a;
            for (int r = 0; r < kRounds; ++r) {
                const auto list = Download(from);
                if (list && Save(to, list->key, Beaten(*list, "P" + std::to_string(p), 1000 + p * kRounds + r)) ==
                                "saved, 1 new entries") {
                    ++saved;
                }
            }
        });
    }
    for (auto& player : players) {
        player.join();
    }
    EXPECT_EQ(saved.load(), kPlayers * kRounds);
    // Every score above the default rows, each once: the best 100 of them, best first.
    for (const auto* service : {&a, &b}) {
        const auto board = Download(*service);
        ASSERT_TRUE(board);
        for (std::size_t rank = 0; rank < kBoardSize; ++rank) {
            const std::int32_t score = 1000 + kPlayers * kRounds - 1 - static_cast<std::int32_t>(rank);
            const auto& entry = board->entries[kBoardSize - 1 - rank]; // the list rises
            EXPECT_EQ(std::pair(scores::EntryName(entry), entry.Score),
                      std::pair("P" + std::to_string((score - 1000) / kRounds), score))
                << rank;
        }
    }
    // The moderation commands see the same database.
    const auto recent = RunServiceTool({"--db", database.Location(), "recent-saves", "1000"});
    EXPECT_EQ(recent.exitCode, 0);
    EXPECT_EQ(std::count(recent.out.begin(), recent.out.end(), '\n'), kPlayers * kRounds);
    const auto removed = RunServiceTool({"--db", database.Location(), "remove", "1"});
    EXPECT_EQ(removed.out, "removed rank 1: \"P5\" 1119 (action 1)\n");
    const auto after = Download(b);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->entries.back().Score, 1118);
}

TEST_F(MultiInstanceTest, EverySaveAnsweredBeforeOneServiceIsKilledSurvivesIt) {
    constexpr int kSavers = 4;
    AnsweredSaves answered;
    std::atomic<bool> stop{false};
    std::vector<std::thread> savers;
    for (int s = 0; s < kSavers; ++s) {
        savers.emplace_back([&, s] {
            const auto list = Download(b);
            if (!list) {
                return;
            }
            for (std::int32_t i = 0; i < 500 && !stop; ++i) {
                const std::int32_t score = 10000 * (s + 1) + i;
                // Each save under the same key adds one new score: the rest of the list was handed out.
                if (Save(a, list->key, Beaten(*list, "K", score)) != "saved, 1 new entries") {
                    break;
                }
                answered.Add(score);
            }
        });
    }
    answered.WaitFor(40, 5s);
    EXPECT_TRUE(WIFSIGNALED(a.Stop(SIGKILL))); // saves are still streaming in
    stop = true;
    for (auto& saver : savers) {
        saver.join();
    }
    ASSERT_GE(answered.Scores().size(), 40u);

    // The other service still serves, and the database holds every answered save.
    EXPECT_TRUE(Download(b));
    auto board = database.Open();
    ASSERT_TRUE(board);
    const auto saves = board->RecentSaves(100000);
    ASSERT_TRUE(saves);
    const auto stored = ScoresAdded(*saves);
    for (const auto score : answered.Scores()) {
        EXPECT_TRUE(stored.contains(score)) << "answered save of " << score << " lost";
    }
}

TEST(ServiceDatabaseTest, AnUnreachableDatabaseIsNamedWithoutItsPassword) {
    TempDir dir;
    ServiceProcess service;
    EXPECT_FALSE(service.Start({"--port", "0", "--db", "postgresql://scores:s3cret@127.0.0.1:1/scores"},
                               dir.Path() / "service.log"));
    const auto log = ReadWholeFile(dir.Path() / "service.log");
    EXPECT_NE(log.find("cannot open postgresql://scores:***@127.0.0.1:1/scores: "), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

} // namespace
} // namespace service::test
