#pragma once

#include "service/SqliteStatement.h"
#include "service/Storage.h"

#include <memory>
#include <mutex>
#include <string>

struct sqlite3;

namespace service {

// The board, keys and saves in one SQLite file, in WAL mode so the moderation commands can
// work on it while the service runs. synchronous=FULL: a save is answered only after its
// commit reached the disk, so an answered save survives even a power cut; writes are one per
// download or save, so one sync each costs little.
class SqliteStorage final : public Storage {
public:
    // Opens or creates the file and its tables; a new board is filled with the default rows.
    // Nothing on failure, with the reason in `error`.
    static std::unique_ptr<SqliteStorage> Open(const std::string& path, std::string& error);

    ~SqliteStorage() override;

    std::optional<std::vector<BoardEntry>> Board() override;
    std::optional<IssuedList> IssueList(const std::string& client, UnixTime now, std::int64_t ttlSeconds,
                                        const KeySource& keys) override;
    SaveOutcome ApplySave(std::int32_t key, std::span<const net::ListEntry> upload, const std::string& client,
                          UnixTime now, std::int64_t ttlSeconds) override;
    std::optional<net::ListEntry> RemoveRank(std::size_t rank) override;
    std::optional<std::vector<SaveRecord>> RecentSaves(std::size_t count) override;

private:
    struct Statements;
    struct IssuedKey;

    explicit SqliteStorage(sqlite3* db);
    bool Prepare(std::string& error);
    bool FillEmptyBoard();

    bool Begin();
    bool Commit();
    void Rollback();

    std::optional<std::vector<BoardEntry>> ReadBoard();
    std::optional<IssuedKey> FindKey(std::int32_t key);
    std::optional<std::vector<net::ListEntry>> MergedUnder(std::int64_t keyId);
    bool InsertBoardRow(const net::ListEntry& entry, std::int64_t saveId);
    bool DeleteBoardRow(std::int64_t id);
    std::optional<std::int64_t> RecordSave(const IssuedKey& key, const std::string& client, UnixTime now,
                                           std::span<const net::ListEntry> added);
    bool ReplaceBoard(std::span<const BoardEntry> before, std::span<const BoardEntry> after, std::int64_t saveId);

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<Statements> statements_;
};

// Name and scores of the rows a new board starts with, and of the row that refills the board
// after a removal.
inline constexpr const char* kDefaultEntryName = "ABC";

} // namespace service
