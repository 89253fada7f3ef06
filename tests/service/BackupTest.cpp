// Backups of a SQLite board as an operator takes them: the backup and restore commands beside
// the real service, and the backups the service schedules itself.
#include "RawClient.h"
#include "RawDatabase.h"
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"

#include "net/Requests.h"
#include "service/ServiceSettings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

namespace service::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The service binary run once with `arguments`: its exit status and everything it wrote.
std::pair<int, std::string> RunTool(const std::vector<std::string>& arguments) {
    // The exit status comes first in the pair, so tests can unpack it or take .first when the
    // output does not matter.
    const auto run = RunServiceWithErrors(arguments, std::chrono::seconds(60));
    return {run.exitCode, run.out};
}

// What PRAGMA integrity_check says of the file, or why it could not say.
std::string IntegrityOf(const fs::path& path) {
    // SQLITE_OPEN_CREATE is left out on purpose: a missing file then gives "cannot open" instead
    // of becoming a new empty database that passes the check. A sound file answers with the single
    // row "ok", so reading one row is enough for the callers, which compare with exactly that.
    sqlite3* db = nullptr;
    std::string answer = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* check = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
            sqlite3_step(check) == SQLITE_ROW) {
            // The text belongs to the statement, so it is copied into the string before the
            // statement is finalized.
            answer = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
        } else {
            answer = sqlite3_errmsg(db);
        }
        // The statement has to go before the connection, since sqlite3_close refuses to close
        // while one is open. Finalizing the null left by a failed prepare does nothing.
        sqlite3_finalize(check);
    }
    // Also reached when opening failed, because SQLite can hand out a handle even then and it
    // still has to be released.
    sqlite3_close(db);
    return answer;
}

std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified. Sorting lets two listings be compared directly and puts
    // time-stamped names in order of time.
    std::ranges::sort(names);
    return names;
}

bool IsScheduledBackup(const std::string& name) {
    // The whole name must match, so a name ending in .sqlite.tmp or one like
    // highscores-manual.sqlite does not count as a scheduled backup.
    static const std::regex pattern("highscores-[0-9]{8}T[0-9]{6}Z\\.sqlite");
    return std::regex_match(name, pattern);
}

std::vector<std::string> ScheduledBackupsIn(const fs::path& folder) {
    auto names = NamesIn(folder);
    std::erase_if(names, [](const std::string& name) { return !IsScheduledBackup(name); });
    return names;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one character after the last hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Member order matters: dir comes first because db and backups are built from its path, and
// service comes last so that it is destroyed while the folder still exists. A test may start the
// service again after stopping it, with another database or log file.
class BackupTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string db = (dir.Path() / "h.sqlite").string();
    fs::path backups = dir.Path() / "backups";
    ServiceProcess service;

    void SetUp() override { fs::create_directory(backups); }

    bool Start(const std::string& database, const std::string& log, const std::vector<std::string>& extra = {}) {
        // Port 0 lets the system pick a free port, which the helpers below ask for through
        // service.Port(). The high save limits leave room for the thousands of saves the load
        // tests may send from one address.
        std::vector<std::string> arguments{"--port", "0", "--db", database, "--flag-saves-per-address", "0"};
        arguments.insert(arguments.end(), {"--saves-per-key", "100000", "--saves-per-address", "100000"});
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return service.Start(arguments, dir.Path() / log);
    }

    std::vector<std::string> Scheduled(unsigned keep) const {
        // A backup each second keeps the tests short; keep is the number of scheduled backups that
        // stay in the folder.
        return {"--backup-dir", backups.string(), "--backup-every", "1", "--backup-keep", std::to_string(keep)};
    }

    std::optional<net::DownloadedList> Download() const {
        const auto reply = RawExchange(service.Port(), PadToBlock(net::DownloadRequest("/"), 256));
        // The result is empty when the reply does not parse as a list, so callers test it before
        // using the key or the entries.
        return net::ParseHighscoreList(reply.bytes);
    }

    bool Save(std::int32_t key, std::int32_t score) const {
        // The upload is the default list with its lowest row replaced by the new score, so one
        // call brings one new entry. The same key can be used again with another score.
        const auto list = Swap(DefaultList(), {{"ABC", 0}}, {{"T", score}});
        const auto reply =
            RawExchange(service.Port(), PadToBlock(net::UploadRequest("/", key, ToTable(list)), net::kUploadBlockSize));
        return reply.bytes.starts_with("HTTP/1.1 200 ");
    }

    // Bounded: waits until the service's log holds `count` lines of written backups.
    bool WaitForBackups(const std::string& log, std::size_t count) const {
        // At most 600 pauses of 50 ms, about 30 seconds of waiting. The log is read afresh each
        // round, and the count is of lines since that log was started, so a restarted service
        // needs a log name of its own.
        for (int wait = 0; wait < 600; ++wait) {
            if (CountOf(ReadWholeFile(dir.Path() / log), "backup written: ") >= count) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Saves of new scores from `clients` keys at once until `stop`, each answered one counted.
    std::vector<std::thread> Savers(int clients, AnsweredSaves& answered, const std::atomic<bool>& stop) {
        // Keys are fetched one after another on the calling thread, before the first saver starts.
        // A failed download is recorded as a test failure and leaves key 0 in its place, so the
        // list still has one key per client.
        std::vector<std::int32_t> keys;
        for (int c = 0; c < clients; ++c) {
            const auto issued = Download();
            EXPECT_TRUE(issued);
            keys.push_back(issued ? issued->key : 0);
        }
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            // The key and client number are copied, but answered and stop are references: the
            // caller has to set stop and join the threads before either goes out of scope.
            threads.emplace_back([this, &answered, &stop, key = keys[static_cast<std::size_t>(c)], c] {
                for (std::int32_t i = 0; i < 100000 && !stop; ++i) {
                    // Gives each client a range of its own, as i stays below 100000: client 0
                    // sends 100000 to 199999, client 1 starts at 200000. A score therefore
                    // identifies one save.
                    const std::int32_t score = 100000 * (c + 1) + i;
                    if (!Save(key, score)) {
                        // The first save that is not answered with 200 ends this client, which is
                        // also how the savers finish when the service is killed under them.
                        return;
                    }
                    // Counted after the reply, so the collection holds confirmed saves and not
                    // ones still under way.
                    answered.Add(score);
                }
            });
        }
        return threads;
    }
};

TEST_F(BackupTest, ABackupTakenUnderLoadRestoresEverySaveAnsweredBeforeIt) {
    ASSERT_TRUE(Start(db, "service.log"));
    AnsweredSaves answered;
    std::atomic<bool> stop{false};
    auto savers = Savers(32, answered, stop);
    answered.WaitFor(200, 10s);
    // The snapshot is taken before the backup starts. Saves answered while it runs may or may not
    // be in it, so the test makes no claim about them.
    const auto before = answered.Scores();
    const std::string backup = (dir.Path() / "taken.sqlite").string();
    const auto [status, output] = RunTool({"--db", db, "backup", backup});
    // The savers keep sending until the backup command has returned, so that the copy is made from
    // a database in use.
    stop = true;
    for (auto& saver : savers) {
        saver.join();
    }
    // The fatal checks wait until the threads are joined: an ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole process.
    ASSERT_EQ(status, 0) << output;
    ASSERT_GE(before.size(), 200u);
    EXPECT_EQ(IntegrityOf(backup), "ok");
    EXPECT_FALSE(fs::exists(backup + ".tmp"));
    EXPECT_EQ(WEXITSTATUS(service.Stop(SIGTERM)), 0);

    const std::string fresh = (dir.Path() / "fresh.sqlite").string();
    const auto [restored, restoreOutput] = RunTool({"--db", fresh, "restore", backup});
    ASSERT_EQ(restored, 0) << restoreOutput;
    // The restored file has to work for the service as well, not merely pass SQLite's own check.
    ASSERT_TRUE(Start(fresh, "restored.log"));
    EXPECT_TRUE(Download());
    EXPECT_EQ(WEXITSTATUS(service.Stop(SIGTERM)), 0);
    EXPECT_EQ(IntegrityOf(fresh), "ok");
    auto board = OpenSqliteBoard(fresh);
    ASSERT_TRUE(board);
    // Looks at the recorded saves and not the downloaded list, whose 100 rows could not show the
    // 200 or more scores expected here.
    const auto saves = board->RecentSaves(1'000'000);
    ASSERT_TRUE(saves);
    const auto kept = ScoresAdded(*saves);
    for (const auto score : before) {
        ASSERT_TRUE(kept.contains(score)) << "save of " << score << " answered before the backup is not on it";
    }
}

TEST_F(BackupTest, RestoreIsRefusedWhileAServiceRunsOnTheDatabase) {
    ASSERT_TRUE(Start(db, "service.log"));
    const auto issued = Download();
    ASSERT_TRUE(issued);
    const std::string backup = (dir.Path() / "taken.sqlite").string();
    ASSERT_EQ(RunTool({"--db", db, "backup", backup}).first, 0);
    ASSERT_TRUE(Save(issued->key, 777777)); // only in the running service's file

    // The backup itself is good, so the running service is the one reason to refuse it.
    const auto [status, output] = RunTool({"--db", db, "restore", backup});
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("stop the service first"), std::string::npos) << output;
    const auto board = Download();
    ASSERT_TRUE(board);
    // The list is sent in rising order, so the best score is the last entry.
    EXPECT_EQ(board->entries.back().Score, 777777);
    EXPECT_EQ(WEXITSTATUS(service.Stop(SIGTERM)), 0);
    // A refused restore must leave neither a set-aside copy of the database nor a half-made file.
    for (const auto& name : NamesIn(dir.Path())) {
        EXPECT_EQ(name.find("before-restore"), std::string::npos) << name;
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }

    // Once it is stopped the same backup goes in, and what it replaced is kept.
    const auto [restored, restoreOutput] = RunTool({"--db", db, "restore", backup});
    ASSERT_EQ(restored, 0) << restoreOutput;
    EXPECT_NE(restoreOutput.find("kept what it replaced as " + db + ".before-restore-"), std::string::npos)
        << restoreOutput;
    ASSERT_TRUE(Start(db, "restarted.log"));
    const auto after = Download();
    ASSERT_TRUE(after);
    // The 777777 was saved after the backup was taken, so the restored board is topped by the
    // default list's 99 again.
    EXPECT_EQ(after->entries.back().Score, 99);
}

// One file that restore must turn down. The makers are plain function pointers, so the lambdas
// that fill them cannot capture anything and get both paths as arguments.
struct BadBackup {
    const char* what;
    // Makes the file to restore from a good backup at `good`.
    void (*make)(const fs::path& good, const fs::path& bad);
    const char* message;
};

// GoogleTest finds this by argument lookup and prints the case by its description; it has to stay
// in the namespace of BadBackup.
void PrintTo(const BadBackup& backup, std::ostream* out) {
    *out << backup.what;
}

class RestoreRefusals : public BackupTest, public ::testing::WithParamInterface<BadBackup> {};

TEST_P(RestoreRefusals, LeaveTheDatabaseAsItWas) {
    {
        // Opening the board creates the database, and the inner scope closes it again before the
        // tool works on the file.
        auto board = OpenSqliteBoard(db);
        ASSERT_TRUE(board);
    }
    const fs::path good = dir.Path() / "good.sqlite";
    ASSERT_EQ(RunTool({"--db", db, "backup", good.string()}).first, 0);
    const fs::path bad = dir.Path() / "bad.sqlite";
    GetParam().make(good, bad);
    // Both snapshots are taken after the good and bad files exist, so a difference later can come
    // only from the restore.
    const auto database = ReadWholeFile(db);
    const auto files = NamesIn(dir.Path());

    const auto [status, output] = RunTool({"--db", db, "restore", bad.string()});
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find(GetParam().message), std::string::npos) << output;
    EXPECT_NE(output.find(db + " is unchanged"), std::string::npos) << output;
    // Compares the bytes and not just the rows, so even a rewrite with equal contents would show.
    EXPECT_EQ(ReadWholeFile(db), database);
    auto after = NamesIn(dir.Path());
    // The lock file may stay behind after a restore attempt. It is the one extra name allowed; a
    // leftover temporary or set-aside file would still fail the comparison.
    std::erase(after, "h.sqlite.lock");
    EXPECT_EQ(after, files);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreRefusals,
    ::testing::Values(BadBackup{"corrupt",
                                [](const fs::path& good, const fs::path& bad) {
                                    // Every page but the first (the schema) overwritten.
                                    auto bytes = ReadWholeFile(good);
                                    // There must be something after the first 4096 bytes, or the
                                    // overwrite below would change nothing and the copy would
                                    // still be good.
                                    ASSERT_GT(bytes.size(), 4096u);
                                    std::fill(bytes.begin() + 4096, bytes.end(), '\x5A');
                                    WriteFile(bad, bytes);
                                },
                                "fails the integrity check"},
                      BadBackup{"text file",
                                [](const fs::path&, const fs::path& bad) { WriteFile(bad, "ABC,99\nABC,98\n"); },
                                "not a SQLite database"},
                      BadBackup{"another program's database",
                                [](const fs::path&, const fs::path& bad) {
                                    // A sound SQLite file with a foreign table: it passes as a
                                    // database, so the refusal has to come from what is in it.
                                    RawDatabase other(bad.string());
                                    other.Exec("CREATE TABLE songs(title TEXT); INSERT INTO songs VALUES('x');");
                                },
                                "not a highscore database"},
                      BadBackup{"newer schema",
                                [](const fs::path& good, const fs::path& bad) {
                                    fs::copy_file(good, bad);
                                    RawDatabase newer(bad.string());
                                    // SQLite leaves user_version to the application. The rest of
                                    // the copy stays valid, so the version alone must cause the
                                    // refusal.
                                    newer.Exec("PRAGMA user_version = 6");
                                },
                                "schema version 6"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(BackupTest, ScheduledBackupsKeepTheNewestN) {
    // Stamps long past, so that the three sort before whatever the service writes now.
    const std::vector<std::string> older{"highscores-20200101T000000Z.sqlite", "highscores-20200102T000000Z.sqlite",
                                         "highscores-20200103T000000Z.sqlite"};
    for (const auto& name : older) {
        WriteFile(backups / name, "old");
    }
    // Neither this name nor the next fits the scheduled pattern, so clearing out old backups must
    // pass them by.
    WriteFile(backups / "notes.txt", "mine");
    WriteFile(backups / "highscores-manual.sqlite", "mine");
    ASSERT_TRUE(Start(db, "service.log", Scheduled(2)));
    // Three new backups on top of three old ones, with two to keep: the old files have to go, and
    // at least one of the new ones as well.
    ASSERT_TRUE(WaitForBackups("service.log", 3));
    EXPECT_EQ(WEXITSTATUS(service.Stop(SIGTERM)), 0);

    const auto kept = ScheduledBackupsIn(backups);
    ASSERT_EQ(kept.size(), 2u) << ::testing::PrintToString(NamesIn(backups));
    for (const auto& name : kept) {
        // The stamps have a fixed width with the year first, so comparing names as text compares
        // their times.
        EXPECT_GT(name, older.back());
        EXPECT_EQ(IntegrityOf(backups / name), "ok") << name;
    }
    EXPECT_TRUE(fs::exists(backups / "notes.txt"));
    EXPECT_TRUE(fs::exists(backups / "highscores-manual.sqlite"));
}

TEST_F(BackupTest, AKillDuringScheduledBackupsLeavesNoBrokenBackup) {
    // Keeping 100 leaves the backups written before the kill in place to be checked, rather than
    // cleared out by later ones.
    ASSERT_TRUE(Start(db, "service.log", Scheduled(100)));
    AnsweredSaves answered;
    std::atomic<bool> stop{false};
    auto savers = Savers(4, answered, stop);
    ASSERT_TRUE(WaitForBackups("service.log", 2));
    // SIGKILL cannot be caught, so the service gets no chance to finish or tidy up a backup it is
    // writing.
    service.Stop(SIGKILL);
    stop = true;
    for (auto& saver : savers) {
        saver.join();
    }
    // Checks finished names only. A file still under its temporary name may be incomplete, and the
    // listing leaves it out.
    for (const auto& name : ScheduledBackupsIn(backups)) {
        EXPECT_EQ(IntegrityOf(backups / name), "ok") << name;
    }

    // A temporary file a kill left goes with the next backup.
    WriteFile(backups / "highscores-20200101T000000Z.sqlite.tmp", "half");
    // A new log name, so that the wait below does not count backups from before the kill.
    ASSERT_TRUE(Start(db, "restarted.log", Scheduled(100)));
    ASSERT_TRUE(WaitForBackups("restarted.log", 1));
    EXPECT_EQ(WEXITSTATUS(service.Stop(SIGTERM)), 0);
    // The full listing is used here, since the filtered one would hide a leftover temporary file.
    for (const auto& name : NamesIn(backups)) {
        EXPECT_TRUE(IsScheduledBackup(name)) << name;
    }
}

struct FlagCase {
    std::vector<std::string> flags;
    const char* message; // empty: accepted
};

TEST_F(BackupTest, TheFlagsGoTogetherOnASqliteFileIntoAFolder) {
    const std::string folder = backups.string();
    const std::string pg = "postgresql://scores@127.0.0.1:1/scores";
    const FlagCase cases[] = {
        {{"--backup-dir", folder, "--backup-every", "60", "--backup-keep", "7"}, ""},
        {{"--backup-dir", folder}, "go together"},
        {{"--backup-every", "60", "--backup-keep", "7"}, "go together"},
        {{"--backup-dir", folder, "--backup-every", "0", "--backup-keep", "7"}, "go together"},
        {{"--backup-dir", folder, "--backup-every", "60", "--backup-keep", "0"}, "go together"},
        {{"--backup-dir", folder + "/missing", "--backup-every", "60", "--backup-keep", "7"}, "is not a folder"},
        {{"--db", pg, "--backup-dir", folder, "--backup-every", "60", "--backup-keep", "7"}, "pg_dump"},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseCommandLine(c.flags);
        // Parsing succeeds for the refused combinations too; it is ValidateSettings that turns
        // them down, with the text compared below.
        ASSERT_TRUE(parsed.value) << parsed.error;
        const auto why = ValidateSettings(parsed.value->settings);
        if (std::string(c.message).empty()) {
            EXPECT_EQ(why, "") << ::testing::PrintToString(c.flags);
        } else {
            EXPECT_NE(why.find(c.message), std::string::npos) << why;
        }
    }
    for (const char* flag :
         {"--backup-dir DIR", "--backup-every SECONDS", "--backup-keep N", "backup OUT", "restore BACKUP"}) {
        EXPECT_NE(UsageText().find(flag), std::string::npos) << flag;
    }
    for (const char* command : {"backup", "restore"}) {
        const auto [status, output] = RunTool({"--db", pg, command, (dir.Path() / "b.sqlite").string()});
        // Status 2 marks a command that does not fit the database given, unlike the 1 of a refused
        // restore in the tests above.
        EXPECT_EQ(status, 2) << output;
        EXPECT_NE(output.find("pg_dump"), std::string::npos) << output;
    }
}

} // namespace
} // namespace service::test
