#include "service/storage/sqlite/SqliteBackup.h"

#include "service/storage/SchemaRefusal.h"
#include "service/storage/sqlite/ServiceLock.h"
#include "service/storage/sqlite/SqliteSchema.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace service {
namespace {

namespace fs = std::filesystem;

// A connection closed when it goes.
class File {
public:
    File() = default;
    ~File() { sqlite3_close(db_); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // An existing file only: never makes an empty database of a mistyped name.
    bool Open(const std::string& path, std::string& error) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            error = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
            return false;
        }
        sqlite3_busy_timeout(db_, 5000);
        return true;
    }

    sqlite3* Db() const { return db_; }
    std::string Error() const { return sqlite3_errmsg(db_); }

    // The first column of each row `sql` gives, as text; nothing when it fails.
    std::optional<std::vector<std::string>> Texts(const char* sql) const {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &query, nullptr) != SQLITE_OK) {
            return std::nullopt;
        }
        std::vector<std::string> rows;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(query, 0);
            rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
        }
        sqlite3_finalize(query);
        return rc == SQLITE_DONE ? std::optional(std::move(rows)) : std::nullopt;
    }

private:
    sqlite3* db_ = nullptr;
};

// PRAGMA integrity_check answers one row "ok", or the problems it found.
bool PassesIntegrityCheck(const File& file, std::string& error) {
    const auto rows = file.Texts("PRAGMA integrity_check");
    if (!rows) {
        error = "it fails the integrity check: " + file.Error();
        return false;
    }
    if (rows->size() != 1 || rows->front() != "ok") {
        error = "it fails the integrity check: " + (rows->empty() ? std::string("no answer") : rows->front());
        return false;
    }
    return true;
}

bool Sync(const fs::path& path, int flags, std::string& error) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path.string() + " to sync it: " + std::strerror(errno);
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    if (!synced) {
        error = "cannot sync " + path.string() + ": " + std::strerror(errno);
    }
    ::close(fd);
    return synced;
}

fs::path FolderOf(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// Syncs `temporary` and renames it to `final` with the folder synced after, so that after a
// crash `final` is the whole old file or the whole new one.
bool PutInPlace(const fs::path& temporary, const fs::path& final, std::string& error) {
    if (!Sync(temporary, O_RDONLY, error)) {
        return false;
    }
    if (::rename(temporary.c_str(), final.c_str()) != 0) {
        error = "cannot rename " + temporary.string() + " to " + final.string() + ": " + std::strerror(errno);
        return false;
    }
    return Sync(FolderOf(final), O_RDONLY | O_DIRECTORY, error);
}

// A temporary database and what SQLite may have made beside it.
void RemoveTemporary(const fs::path& temporary) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::remove(temporary.string() + suffix, ignored);
    }
}

// What a backup must be to be restored: SQLite, whole, and a highscore database this service
// reads. Empty when it is.
std::string RefusalOf(const fs::path& copy) {
    File file;
    std::string error;
    if (!file.Open(copy.string(), error)) {
        return error;
    }
    const auto version = file.Texts("PRAGMA user_version");
    if (!version || version->size() != 1) {
        return "not a SQLite database: " + file.Error();
    }
    if (!PassesIntegrityCheck(file, error)) {
        return error;
    }
    if (const long long found = std::stoll(version->front()); found > kSqliteSchemaVersion) {
        return NewerSchemaRefusal(found, kSqliteSchemaVersion);
    }
    const auto tables = file.Texts("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN ('board', "
                                   "'issued_keys')");
    if (!tables || tables->size() != 2) {
        return ForeignSchemaRefusal();
    }
    return {};
}

} // namespace

std::string BackupTimeStamp(std::time_t when) {
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

bool BackupSqlite(const std::string& database, const fs::path& out, std::string& error) {
    std::error_code code;
    if (!fs::is_regular_file(database, code)) {
        error = "no SQLite database at " + database;
        return false;
    }
    const fs::path temporary = out.string() + kBackupTemporarySuffix;
    RemoveTemporary(temporary); // left by a run that was killed: VACUUM INTO wants no file there
    bool ok = false;
    {
        File source;
        sqlite3_stmt* vacuum = nullptr;
        ok = source.Open(database, error) &&
             sqlite3_prepare_v2(source.Db(), "VACUUM INTO ?1", -1, &vacuum, nullptr) == SQLITE_OK &&
             sqlite3_bind_text(vacuum, 1, temporary.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_step(vacuum) == SQLITE_DONE;
        if (!ok && error.empty()) {
            error = "cannot copy " + database + " to " + temporary.string() + ": " + source.Error();
        }
        sqlite3_finalize(vacuum);
    }
    if (ok) {
        File copy;
        ok = copy.Open(temporary.string(), error) && PassesIntegrityCheck(copy, error);
        if (!ok) {
            error = "the copy " + temporary.string() + " is not kept: " + error;
        }
    }
    ok = ok && PutInPlace(temporary, out, error);
    if (!ok) {
        RemoveTemporary(temporary);
    }
    return ok;
}

bool RestoreSqlite(const std::string& database, const fs::path& backup, std::vector<std::string>& kept,
                   std::string& error) {
    bool held = false;
    const auto lock = ServiceLock::Take(database, held, error);
    if (!lock) {
        if (held) {
            error = "a service is running on " + database + " (it holds " + database + ".lock): stop the service first";
        }
        return false;
    }
    std::error_code code;
    if (!fs::is_regular_file(backup, code)) {
        error = "no backup file at " + backup.string();
        return false;
    }
    const fs::path temporary = database + ".restore" + kBackupTemporarySuffix;
    RemoveTemporary(temporary);
    if (!fs::copy_file(backup, temporary, code)) {
        error = "cannot copy " + backup.string() + " to " + temporary.string() + ": " + code.message();
        RemoveTemporary(temporary);
        return false;
    }
    // Run as root, the copy would otherwise be root's, and the service could not write it.
    struct stat current {};
    if (::stat(database.c_str(), &current) == 0) {
        if (::chown(temporary.c_str(), current.st_uid, current.st_gid) != 0 && ::geteuid() == 0) {
            error = "cannot give " + temporary.string() + " the owner of " + database + ": " + std::strerror(errno);
            RemoveTemporary(temporary);
            return false;
        }
        ::chmod(temporary.c_str(), current.st_mode & 07777);
    }
    if (const auto why = RefusalOf(temporary); !why.empty()) {
        error = "refusing " + backup.string() + ": " + why + "; " + database + " is unchanged";
        RemoveTemporary(temporary);
        return false;
    }
    // The old file stays under a second name; its log and shared memory would be read as part of
    // the restored file, so they move aside.
    const std::string aside = ".before-restore-" + BackupTimeStamp(std::time(nullptr));
    if (fs::exists(database, code)) {
        if (::link(database.c_str(), (database + aside).c_str()) != 0) {
            error = "cannot keep the current database as " + database + aside + ": " + std::strerror(errno);
            RemoveTemporary(temporary);
            return false;
        }
        kept.push_back(database + aside);
    }
    std::vector<std::string> moved;
    // On failure the database keeps its log: without it, it would lose its last commits.
    const auto fail = [&] {
        for (const auto& stale : moved) {
            ::rename((stale + aside).c_str(), stale.c_str());
        }
        RemoveTemporary(temporary);
        return false;
    };
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string stale = database + suffix;
        if (!fs::exists(stale, code)) {
            continue;
        }
        if (::rename(stale.c_str(), (stale + aside).c_str()) != 0) {
            error = "cannot move " + stale + " aside: " + std::strerror(errno);
            return fail();
        }
        moved.push_back(stale);
        kept.push_back(stale + aside);
    }
    if (!Sync(temporary, O_RDONLY, error)) {
        return fail();
    }
    if (::rename(temporary.c_str(), database.c_str()) != 0) {
        error = "cannot rename " + temporary.string() + " to " + database + ": " + std::strerror(errno);
        return fail();
    }
    return Sync(FolderOf(database), O_RDONLY | O_DIRECTORY, error); // in place: nothing to undo
}

} // namespace service
