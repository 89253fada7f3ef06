#include "service/storage/sqlite/SqliteStorage.h"

#include "service/storage/sqlite/SqliteStorageStatements.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

// What keeps the file from growing: rows of forgotten keys, board versions no live key names,
// saves past their retention, and the free pages all that leaves. Runs on the writer thread.
namespace service {
namespace {

// Free pages are reused by later inserts anyway; a few are not worth moving pages for.
constexpr std::int64_t kFreePagesWorthGivingBack = 64;

} // namespace

void SqliteStorage::NoteTime(UnixTime now, std::int64_t ttlSeconds) {
    latestNow_ = std::max(latestNow_, now);
    latestTtl_ = ttlSeconds;
}

void SqliteStorage::Retire(const std::shared_ptr<const BoardVersion>& version) {
    // Without the keys in memory it is not known who names it; LoadKeys finds it later.
    if (version && keysLoaded_ && !keys_.Names(version->id)) {
        unnamedVersions_.push_back(version->id);
    }
}

void SqliteStorage::FindUnnamedVersions() {
    unnamedVersions_.clear();
    StatementUse select(statements_->allVersions);
    while (select->Step() == SQLITE_ROW) {
        const std::int64_t id = select->Int(0);
        if (!keys_.Names(id) && (!version_ || id != version_->id)) {
            unnamedVersions_.push_back(id);
        }
    }
}

bool SqliteStorage::Maintain() {
    keys_.ForgetIssuedBefore(latestNow_ - latestTtl_);
    return DeleteForgottenKeys() && DeleteUnnamedVersions() &&
           DeleteOldSaves(latestNow_ - limits_.saveRetentionSeconds) && GiveBackFreePages();
}

bool SqliteStorage::DeleteForgottenKeys() {
    // Keys are issued with rising row ids and forgotten oldest first.
    const auto oldest = keys_.Oldest();
    auto& purge = statements_->purgeKeys;
    purge.Reset();
    return purge.Bind(1, oldest ? oldest->id : std::numeric_limits<std::int64_t>::max()) && purge.Run();
}

bool SqliteStorage::DeleteUnnamedVersions() {
    for (const auto id : keys_.TakeReleasedVersions()) {
        unnamedVersions_.push_back(id);
    }
    auto& remove = statements_->deleteVersion;
    for (const auto id : unnamedVersions_) {
        // A version may have been handed out again since, or be the board of now.
        if (keys_.Names(id) || id == version_->id) {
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

bool SqliteStorage::DeleteOldSaves(UnixTime cutoff) {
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
    auto& s = *statements_;
    s.purgeSaveEntries.Reset();
    s.purgeSaves.Reset();
    return s.purgeSaveEntries.Bind(1, firstKept) && s.purgeSaveEntries.Run() && s.purgeSaves.Bind(1, firstKept) &&
           s.purgeSaves.Run();
}

bool SqliteStorage::GiveBackFreePages() {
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
