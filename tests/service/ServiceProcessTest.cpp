/*
 * Runs the real service as a child process and speaks to it over raw connections, as a launcher
 * would. The tests download a list to get a key, upload changed lists under that key, then stop or
 * kill the service and check what its database, its log or a restarted service still holds.
 * Moderation commands run as separate processes on the same database while the service is up. The
 * fixture owns the directory, the database path and the child, so a restart within a test finds
 * the same data.
 */
#include "ServiceProcess.h"
#include "RawClient.h"
#include "ServiceTestSupport.h"

#include "net/NumberText.h"
#include "net/Requests.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

namespace service::test {
namespace {

using namespace std::chrono_literals;

// Members depend on their order: `db` is built from `dir`, and `service` comes last so that its
// destructor ends a child still running before the directory object goes.
class ServiceProcessTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string db = (dir.Path() / "h.sqlite").string();
    ServiceProcess service;

    // Port 0 lets the system pick a free port, which ServiceProcess reads from the log. The save
    // allowances lie far above what these tests send, at most 2000 saves per key and 16000 from
    // the one address, so no save is refused for its rate. Tests that need other settings call
    // service.Start themselves.
    bool Start(const std::string& logName = "service.log") {
        return service.Start(
            {"--port", "0", "--db", db, "--saves-per-key", "100000", "--saves-per-address", "100000", "--threads", "2"},
            dir.Path() / logName);
    }

    // Each download also hands out a key, which a later Save has to name.
    std::optional<net::DownloadedList> Download() {
        const auto reply = RawExchange(service.Port(), PadToBlock(net::DownloadRequest("/"), 256));
        return net::ParseHighscoreList(reply.bytes);
    }

    // Gives 200 for a stored upload, 0 when no byte came back, as from a killed service, and 1 for
    // any other reply. A 200 doesn't mean the row is on the board: a held save gets it too.
    unsigned Save(std::int32_t key, const Entries& list) {
        const auto reply =
            RawExchange(service.Port(), PadToBlock(net::UploadRequest("/", key, ToTable(list)), net::kUploadBlockSize));
        return reply.bytes.starts_with("HTTP/1.1 200 ") ? 200u : reply.bytes.empty() ? 0u : 1u;
    }
};

// Name and score must match in the same row; the position doesn't matter.
bool Holds(const net::DownloadedList& list, const std::string& name, std::int32_t score) {
    for (const auto& entry : list.entries) {
        if (entry.Score == score && scores::EntryName(entry) == name) {
            return true;
        }
    }
    return false;
}

// Only saves whose 200 reached the client are recorded, so a save cut off by the kill, stored or
// not, is not judged.
TEST_F(ServiceProcessTest, EverySaveAnsweredBeforeAKillSurvivesIt) {
    ASSERT_TRUE(Start());
    const auto issued = Download();
    ASSERT_TRUE(issued);
    const Entries base = DefaultList();
    AnsweredSaves answered;
    std::atomic<bool> stop{false};
    // Each save adds one new score to what the launcher sent before, as a player's games do.
    std::thread saver([&] {
        Entries list = base;
        // At most 90 new rows, all scoring above the default list's 0 to 99, fit on a board of
        // 100, so none is pushed off by a later one and a missing row means a lost save.
        for (std::int32_t i = 0; i < 90 && !stop; ++i) {
            const std::int32_t score = 1000 + i;
            list = Played(list, {{"K", score}});
            if (Save(issued->key, list) != 200u) {
                break;
            }
            answered.Add(score);
        }
    });
    // The kill must land amid the stream: enough saves answered to make the check worth something,
    // with more still to come.
    answered.WaitFor(25, 4s);
    const int status = service.Stop(SIGKILL); // saves are still streaming in
    stop = true;
    // Joined before the first assertion that could leave the test, as destroying a thread that is
    // still joinable ends the whole program.
    saver.join();
    EXPECT_TRUE(WIFSIGNALED(status));
    const auto scores = answered.Scores();
    ASSERT_GE(scores.size(), 25u);

    ASSERT_TRUE(Start("restarted.log"));
    const auto board = Download();
    ASSERT_TRUE(board);
    for (const auto score : scores) {
        EXPECT_TRUE(Holds(*board, "K", score)) << "answered save of " << score << " lost";
    }
}

// Keys are handed out from memory and written a moment later. A clean stop writes those still
// waiting; a save's commit, durable before its answer, carries every key handed out before it.
TEST_F(ServiceProcessTest, KeysHandedOutBeforeACleanStopOrAnAnsweredSaveStillTakeSaves) {
    // The two cases differ in what gets the waiting keys written: the stop itself, or the commit
    // of one save made under the last key.
    const struct {
        const char* how;
        bool saveBeforeTheStop;
        int signal;
    } cases[] = {{"clean stop", false, SIGTERM}, {"kill after a save", true, SIGKILL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        db = (dir.Path() / (std::string(c.how) + ".sqlite")).string(); // each run on a board of its own
        ASSERT_TRUE(Start(std::string(c.how) + ".log"));
        std::vector<std::int32_t> keys;
        for (int i = 0; i < 20; ++i) {
            const auto issued = Download();
            ASSERT_TRUE(issued);
            keys.push_back(issued->key);
        }
        if (c.saveBeforeTheStop) {
            // The unchanged default list adds no row, so this save matters only for its commit,
            // and every key can still upload against the list it was handed.
            ASSERT_EQ(Save(keys.back(), DefaultList()), 200u);
        }
        const int status = service.Stop(c.signal);
        // SIGTERM has to end in an ordinary exit; only the SIGKILL case may show death by signal.
        EXPECT_EQ(WIFSIGNALED(status), c.signal == SIGKILL);

        ASSERT_TRUE(Start(std::string(c.how) + " restarted.log"));
        const std::int32_t base = c.saveBeforeTheStop ? 3000 : 2000;
        // Each key brings a score of its own, 2000 to 2019 after the clean stop and 3000 to 3019
        // after the kill. A key that was not written would be answered with something other than
        // 200.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::int32_t score = base + static_cast<std::int32_t>(i);
            EXPECT_EQ(Save(keys[i], Swap(DefaultList(), {{"ABC", 0}}, {{"K", score}})), 200u) << "key " << i;
        }
        const auto board = Download();
        ASSERT_TRUE(board);
        EXPECT_TRUE(Holds(*board, "K", base));
        EXPECT_TRUE(Holds(*board, "K", base + 19));
        service.Stop(SIGTERM);
    }
}

// Compares two records of the same saves: the scores clients saw answered and those the database
// lists as added. They must agree both ways, also for saves in flight when the signal came.
TEST_F(ServiceProcessTest, OnSigtermEverySaveThatWasStoredIsAnswered) {
    ASSERT_TRUE(Start());
    constexpr int kClients = 8;
    std::vector<std::int32_t> keys;
    for (int c = 0; c < kClients; ++c) {
        const auto issued = Download();
        ASSERT_TRUE(issued);
        keys.push_back(issued->key);
    }
    // Each client saves one new score after another until the service stops taking them.
    AnsweredSaves answered;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (std::int32_t i = 0; i < 2000; ++i) {
                // Every score is unique, which lets the two records be matched: client 0 uses
                // 10000 to 11999, client 7 uses 80000 to 81999.
                const std::int32_t score = 10000 * (c + 1) + i;
                if (Save(keys[static_cast<std::size_t>(c)], Swap(DefaultList(), {{"ABC", 0}}, {{"T", score}})) !=
                    200u) {
                    // The first save that isn't answered with 200 ends this client, and its score
                    // is not counted.
                    return;
                }
                answered.Add(score);
            }
        });
    }
    answered.WaitFor(40, 5s);
    const int status = service.Stop(SIGTERM); // every client has a save in flight
    for (auto& client : clients) {
        client.join();
    }
    // An exit by signal would mean that Stop had to kill the service after its 10 s, so the clean
    // exit is checked before its code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(ReadWholeFile(dir.Path() / "service.log").find("stopped"), std::string::npos);
    ASSERT_GE(answered.Scores().size(), 40u);

    // Opened directly once the service has exited. The 100000 asked for exceeds the 16000 saves
    // the clients could make at most, so the list is not cut short.
    auto storage = OpenSqliteBoard(db);
    ASSERT_TRUE(storage);
    const auto saves = storage->RecentSaves(100000);
    ASSERT_TRUE(saves);
    EXPECT_EQ(ScoresAdded(*saves), answered.Scores()); // nothing stored without an answer, nothing answered and lost
}

TEST_F(ServiceProcessTest, ModerationWorksOnTheDatabaseOfARunningService) {
    ASSERT_TRUE(Start());
    const auto issued = Download();
    ASSERT_TRUE(issued);
    ASSERT_EQ(Save(issued->key, Swap(DefaultList(), {{"ABC", 0}}, {{"CHT", 99999}})), 200u);

    const auto recent = RunServiceTool({"--db", db, "recent-saves", "5"});
    EXPECT_EQ(recent.exitCode, 0);
    EXPECT_NE(recent.out.find("from 127.0.0.1: 1 added \"CHT\" 99999"), std::string::npos) << recent.out;

    // `remove` takes a rank on the board, not a save id; 99999 beats the whole default list, so
    // the row stands at rank 1.
    const auto removed = RunServiceTool({"--db", db, "remove", "1"});
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_EQ(removed.out, "removed rank 1: \"CHT\" 99999 (action 1)\n");

    const auto after = Download();
    ASSERT_TRUE(after);
    EXPECT_FALSE(Holds(*after, "CHT", 99999));
    // The last place of the downloaded list holds the best row: with 99999 gone, that is the
    // default list's 99 again.
    EXPECT_EQ(after->entries[99].Score, 99);

    // One line per request, without the query and so without any key.
    EXPECT_EQ(WEXITSTATUS(service.Stop(SIGTERM)), 0);
    const auto log = ReadWholeFile(dir.Path() / "service.log");
    EXPECT_NE(log.find(" 127.0.0.1 GET /highscore2.php 200\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(net::WriteNumber(issued->key)), std::string::npos) << log;
    EXPECT_EQ(log.find("action="), std::string::npos);
    EXPECT_NE(log.find("stopped"), std::string::npos);
}

// The journey of a held save against the real service: held from every list it hands out, seen
// with its evidence by the moderator's command, and on the board at once once approved.
TEST_F(ServiceProcessTest, AHeldSaveShowsOnlyOnceAModeratorApprovesIt) {
    ASSERT_TRUE(service.Start({"--port", "0", "--db", db, "--score-ceiling", "50000", "--saves-per-address", "100000"},
                              dir.Path() / "service.log"));
    // 99999 lies over the ceiling of 50000, yet the upload is answered with 200 like any other;
    // only the next download shows that the row was held.
    const auto issued = Download();
    ASSERT_TRUE(issued);
    ASSERT_EQ(Save(issued->key, Played(DefaultList(), {{"CHT", 99999}})), 200u);
    const auto held = Download();
    ASSERT_TRUE(held);
    EXPECT_FALSE(Holds(*held, "CHT", 99999));

    const auto review = RunServiceTool({"--db", db, "review"});
    EXPECT_EQ(review.exitCode, 0);
    EXPECT_NE(review.out.find("from 127.0.0.1 key " + net::WriteNumber(issued->key) +
                              ": score-ceiling; held\n"
                              "  new rows: \"CHT\" 99999\n"),
              std::string::npos)
        << review.out;
    // `approve` takes the id of the save, which is 1 as the first save in a new database. The
    // operator name given here has to turn up in the audit output below.
    const auto approved = RunServiceTool({"--db", db, "--operator", "bob", "approve", "1"});
    EXPECT_EQ(approved.exitCode, 0);
    EXPECT_EQ(approved.out, "approved save 1: \"CHT\" 99999 (action 1)\n");
    const auto after = Download();
    ASSERT_TRUE(after);
    EXPECT_TRUE(Holds(*after, "CHT", 99999));
    const auto audit = RunServiceTool({"--db", db, "audit"});
    EXPECT_NE(audit.out.find(" by bob: approve save 1\n"), std::string::npos) << audit.out;
}

// The soft limit of open files the running service has, from /proc.
long OpenFileLimit(pid_t pid) {
    // The 14 skipped characters are the label itself; stol then passes over the blanks and reads
    // the first number, the soft limit, which stands before the hard one. A process without such a
    // file gives -1.
    const auto limits = ReadWholeFile("/proc/" + std::to_string(pid) + "/limits");
    const auto line = limits.find("Max open files");
    return line == std::string::npos ? -1 : std::stol(limits.substr(line + 14));
}

TEST_F(ServiceProcessTest, RaisesTheOpenFileLimitForItsConnectionsOrSaysHowManyItServes) {
    rlimit ours{};
    // An unprivileged process can't raise its hard limit, so the child could not be given 8192
    // where less is allowed here.
    if (::getrlimit(RLIMIT_NOFILE, &ours) != 0 || ours.rlim_max < 8192) {
        GTEST_SKIP() << "the hard limit of open files here is below 8192";
    }
    // Starting from a soft limit of 256, the service must raise it itself to at least 2000 + 4096
    // = 6096, which fits under the hard limit of 8192.
    ASSERT_TRUE(service.Start({"--port", "0", "--db", db, "--max-connections", "2000"}, dir.Path() / "a.log",
                              std::pair{256ul, 8192ul}));
    EXPECT_GE(OpenFileLimit(service.Pid()), 2000 + 4096);
    EXPECT_EQ(WEXITSTATUS(service.Stop(SIGTERM)), 0);

    // A hard limit too low for the connections asked for: fewer are served, and it says so.
    ASSERT_TRUE(service.Start({"--port", "0", "--db", db, "--max-connections", "10000"}, dir.Path() / "b.log",
                              std::pair{1024ul, 6000ul}));
    // 10000 connections can't fit, so the soft limit goes from 1024 up to the hard 6000 and no
    // further. The service still answers, and the 1648 it reports comes from that limit, not from
    // the number asked for.
    EXPECT_EQ(OpenFileLimit(service.Pid()), 6000);
    EXPECT_TRUE(Download());
    EXPECT_EQ(WEXITSTATUS(service.Stop(SIGTERM)), 0);
    EXPECT_NE(ReadWholeFile(dir.Path() / "b.log").find("the open-file limit leaves room for 1648 connections"),
              std::string::npos)
        << ReadWholeFile(dir.Path() / "b.log");
}

// A service that took the bad setting and began to serve would be killed after 20 s and give -1,
// so exit code 2 shows that it refused by itself.
TEST(ServiceCommandLineTest, RefusesBadSettingsBeforeServing) {
    const auto run = RunServiceTool({"--port", "0", "--motd", "no;semicolons"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(RunServiceTool({"--help"}).exitCode, 0);
}

} // namespace
} // namespace service::test
