#include "service/storage/sqlite/SqliteConnection.h"

#include "service/storage/sqlite/SqliteConnectionStatements.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

// What keeps the file from growing: rows of forgotten keys, board versions no live key names,
// saves past their retention, and the free pages all that leaves.
namespace service {
namespace {

// Free pages are reused by later inserts anyway; a few are not worth moving pages for.
constexpr std::int64_t kFreePagesWorthGivingBack = 64;

} // namespace

void SqliteConnection::Retire(std::int64_t version) {
    // Without the keys in memory it is not known who names it; LoadKeys finds it later.
    if (version != 0 && book_->Loaded() && !book_->Names(version)) {
        unnamedVersions_.push_back(version);
    }
}

void SqliteConnection::FindUnnamedVersions() {
    unnamedVersions_.clear();
    StatementUse select(statements_->allVersions);
    while (select->Step() == SQLITE_ROW) {
        const std::int64_t id = select->Int(0);
        if (!book_->Names(id) && id != version_) {
            unnamedVersions_.push_back(id);
        }
    }
}

std::optional<PruneCount> SqliteConnection::Prune(const PruneLimits& limits) {
    if (!LoadKeys()) {
        return std::nullopt;
    }
    const auto [firstLiveId, liveKeys] = book_->Forget(limits.keysIssuedBefore, limits.maxLiveKeys);
    // Pruning only deletes: what the connection changed meanwhile is what it deleted.
    const auto before = sqlite3_total_changes64(db_);
    if (!DeleteForgottenKeys(firstLiveId) || !DeleteUnnamedVersions() || !DeleteOldSaves(limits.savesBefore) ||
        !DeleteShownBeyond(limits.keptShownRows) || !GiveBackFreePages()) {
        return std::nullopt;
    }
    return PruneCount{true, static_cast<std::uint64_t>(sqlite3_total_changes64(db_) - before), liveKeys};
}

bool SqliteConnection::Ping() {
    return sqlite3_exec(db_, "SELECT 1", nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool SqliteConnection::DeleteForgottenKeys(std::int64_t firstLiveId) {
    // Keys are issued with rising row ids and forgotten oldest first.
    auto& purge = statements_->purgeKeys;
    purge.Reset();
    return purge.Bind(1, firstLiveId) && purge.Run();
}

bool SqliteConnection::DeleteUnnamedVersions() {
    for (const auto id : book_->TakeReleasedVersions()) {
        unnamedVersions_.push_back(id);
    }
    auto& remove = statements_->deleteVersion;
    for (const auto id : unnamedVersions_) {
        // A version may have been handed out again since, or be the board of now.
        if (book_->Names(id) || id == version_) {
            continue;
        }
        remove.Reset();
        if (!remove.Bind(1, id) || !remove.Run()) {
            return false;
        }
    }
    unnamedVersions_.clear();
    return true;
}

bool SqliteConnection::DeleteOldSaves(UnixTime cutoff) {
    std::int64_t firstKept = std::numeric_limits<std::int64_t>::max();
    {
        StatementUse select(statements_->firstKeptSave);
        if (!select->Bind(1, cutoff)) {
            return false;
        }
        const int rc = select->Step();
        if (rc == SQLITE_ROW) {
            firstKept = select->Int(0);
        } else if (rc != SQLITE_DONE) {
            return false;
        }
    }
    auto& purge = statements_->purgeSaves;
    purge.Reset();
    return purge.Bind(1, firstKept) && purge.Run();
}

bool SqliteConnection::DeleteShownBeyond(std::size_t kept) {
    if (kept == 0) {
        return true; // no limit
    }
    auto& trim = statements_->trimShown;
    trim.Reset();
    if (!trim.Bind(1,
                   static_cast<std::int64_t>(std::min<std::size_t>(kept, std::numeric_limits<std::int64_t>::max()))) ||
        !trim.Run()) {
        return false;
    }
    // Kept fewer than the board holds: the board in memory lost rows, and is read again.
    return kept >= rows_.size() || LoadCurrent();
}

bool SqliteConnection::GiveBackFreePages() {
    std::int64_t free = 0;
    {
        StatementUse count(statements_->freePages);
        if (count->Step() != SQLITE_ROW) {
            return false;
        }
        free = count->Int(0);
    }
    if (free < kFreePagesWorthGivingBack) {
        return true;
    }
    // Each step moves or frees pages; the file shrinks once the log is checkpointed.
    StatementUse vacuum(statements_->giveBackPages);
    int rc = SQLITE_ROW;
    while ((rc = vacuum->Step()) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE;
}

} // namespace service
