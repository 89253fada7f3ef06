/*
 * Queues saves, removals and reads as jobs for the writer thread, and does their work there. A
 * save looks up its key, merges the upload into the current board, then writes the save record,
 * the changed rows and a new board version inside one savepoint. Removing a rank follows the same
 * pattern with a refill row. Both build the new board in local copies and replace rows_ and
 * version_ only once the writes succeeded, so a failed call leaves the board in memory as it was.
 */
#include "service/storage/sqlite/SqliteStorage.h"

#include "service/storage/StorageJob.h"
#include "service/storage/sqlite/SqliteStorageStatements.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>

// Saves and moderation, which change the board, and reading the board and the saves.
namespace service {
namespace {

// A merged board changes the stored one exactly when a new row made it in.
bool GainsRows(const BoardRows& merged) {
    // Id 0 marks a row the merge added and ReplaceBoard has yet to insert: ids 7, 0, 9 give true,
    // ids 7, 9 give false.
    return std::ranges::any_of(merged, [](const BoardEntry& row) { return row.id == 0; });
}

} // namespace

void SqliteStorage::ApplySaveAsync(std::int32_t key, std::vector<net::ListEntry> upload, std::string client,
                                   UnixTime now, std::int64_t ttlSeconds, KnownKeyGate admit, SaveDone done) {
    // The job runs after this call has returned, so it takes the upload, the client and the gate
    // with it.
    auto work = [this, key, upload = std::move(upload), client = std::move(client), now, ttlSeconds,
                 admit = std::move(admit)] { return Save(key, upload, client, now, ttlSeconds, admit); };
    // True here and in RemoveRank, false for the reads: a change of the board needs the durable
    // commit.
    writer_.Submit(MakeJob<SaveOutcome>(true, std::move(work), std::move(done)));
}

std::optional<std::vector<net::ListEntry>> SqliteStorage::MergedUnder(std::int64_t keyId) {
    StatementUse select(statements_->selectMerged);
    if (!select->Bind(1, keyId)) {
        return std::nullopt;
    }
    std::vector<net::ListEntry> merged;
    int rc = SQLITE_ROW;
    while ((rc = select->Step()) == SQLITE_ROW) {
        merged.push_back(net::ListEntry{select->Bytes(0), static_cast<std::int32_t>(select->Int(1))});
    }
    // An error ends the loop just as the last row does. Returning the rows read so far would hide
    // earlier merges from MergeUpload, so it counts as failure; an empty list means nothing was
    // merged under the key yet.
    if (rc != SQLITE_DONE) {
        return std::nullopt;
    }
    return merged;
}

std::optional<std::int64_t> SqliteStorage::RecordSave(std::int64_t keyId, std::int32_t key, const std::string& client,
                                                      UnixTime now, std::span<const net::ListEntry> added) {
    auto& s = *statements_;
    s.insertSave.Reset();
    if (!s.insertSave.Bind(1, keyId) || !s.insertSave.Bind(2, key) || !s.insertSave.BindText(3, client) ||
        !s.insertSave.Bind(4, now) || !s.insertSave.Run()) {
        return std::nullopt;
    }
    // Read before the entries go in, since each insert on this connection can replace the last row
    // id.
    const std::int64_t saveId = sqlite3_last_insert_rowid(db_);
    for (std::size_t i = 0; i < added.size(); ++i) {
        s.insertSaveEntry.Reset();
        if (!s.insertSaveEntry.Bind(1, saveId) || !s.insertSaveEntry.Bind(2, static_cast<std::int64_t>(i)) ||
            !s.insertSaveEntry.BindBlob(3, added[i].name) || !s.insertSaveEntry.Bind(4, added[i].score) ||
            !s.insertSaveEntry.Run()) {
            return std::nullopt;
        }
    }
    return saveId;
}

std::optional<BoardRows> SqliteStorage::ReplaceBoard(const BoardRows& before, const BoardRows& after,
                                                     std::int64_t saveId) {
    // Rows that stay keep their ids. With ids 1, 2, 3 before and 1, 0, 2 after, kept is {0, 1, 2}:
    // row 3 is deleted, and the row with id 0 is inserted below and takes its new id.
    std::set<std::int64_t> kept;
    for (const auto& row : after) {
        kept.insert(row.id);
    }
    for (const auto& row : before) {
        if (!kept.contains(row.id) && !DeleteBoardRow(row.id)) {
            return std::nullopt;
        }
    }
    // Best first, so rows of equal score get ids in the order the merge ranked them.
    BoardRows rows = after;
    for (auto& row : rows) {
        if (row.id == 0) {
            const auto id = InsertBoardRow(row.entry, saveId);
            if (!id) {
                return std::nullopt;
            }
            row.id = *id;
        }
    }
    return rows;
}

SaveOutcome SqliteStorage::Save(std::int32_t key, std::span<const net::ListEntry> upload, const std::string& client,
                                UnixTime now, std::int64_t ttlSeconds, const KnownKeyGate& admit) {
    if (!LoadKeys()) {
        return {SaveStatus::Failed, {}};
    }
    NoteTime(now, ttlSeconds);
    const LiveKey* found = keys_.Find(key);
    // A key issued exactly ttlSeconds ago still counts: with now 1000 and a lifetime of 100, one
    // issued at 900 passes and one at 899 is unknown.
    if (found == nullptr || found->issuedAt < now - ttlSeconds) {
        return {SaveStatus::UnknownKey, {}};
    }
    // Asked only once the key has proved known and in date; an empty gate admits every such save.
    if (admit && !admit()) {
        return {SaveStatus::Refused, {}};
    }
    const LiveKey issued = *found;
    const auto list = VersionById(issued.version);
    const auto merged = MergedUnder(issued.id);
    if (!list || !merged) {
        return {SaveStatus::Failed, {}};
    }
    // The upload is merged into the board of now, with the list this key was issued for and what
    // it already merged as the other inputs.
    auto result = MergeUpload(rows_, list->entries, *merged, upload);
    const bool changes = GainsRows(result.board);
    std::optional<BoardRows> rows;
    std::shared_ptr<const BoardVersion> version;
    // A batch holds several calls in one transaction; the savepoint lets this save fail without
    // undoing its neighbours.
    const bool stored = InSavepoint([&] {
        const auto saveId = RecordSave(issued.id, key, client, now, result.added);
        // An upload that brings no new row is still recorded, and counts as stored although rows
        // and version stay empty. That is why they are used below only when `changes` is true.
        if (!saveId || !changes) {
            return saveId.has_value();
        }
        rows = ReplaceBoard(rows_, result.board, *saveId);
        version = rows ? InsertVersion(*rows) : nullptr;
        return version != nullptr;
    });
    if (!stored) {
        return {SaveStatus::Failed, {}};
    }
    if (changes) {
        rows_ = std::move(*rows);
        // Has to come before version_ is overwritten, because it is the outgoing version that may
        // now be deletable.
        Retire(version_);
        version_ = std::move(version);
    }
    return {SaveStatus::Saved, std::move(result.added)};
}

// --- reading and moderation --------------------------------------------------------------

void SqliteStorage::BoardAsync(BoardDone done) {
    // Copies rows_ on the writer thread, the only one that touches it, so no lock is needed.
    writer_.Submit(MakeJob<std::optional<BoardRows>>(
        false, [this] { return std::optional<BoardRows>(rows_); }, std::move(done)));
}

std::optional<net::ListEntry> SqliteStorage::RemoveRank(std::size_t rank) {
    return RunAndWait<std::optional<net::ListEntry>>(writer_, true, [this, rank] { return Remove(rank); });
}

std::optional<net::ListEntry> SqliteStorage::Remove(std::size_t rank) {
    // Ranks start at 1. This also turns away every rank on an empty board, so rows_.back() below
    // has a row to read.
    if (rank < 1 || rank > rows_.size()) {
        return std::nullopt;
    }
    const BoardEntry removed = rows_[rank - 1];
    BoardRows rows = rows_;
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(rank - 1));
    std::shared_ptr<const BoardVersion> version;
    const bool stored = InSavepoint([&] {
        if (!DeleteBoardRow(removed.id)) {
            return false;
        }
        // A refill row below everything keeps the board at its full size.
        const net::ListEntry refill{kDefaultEntryName, std::min<std::int32_t>(0, rows_.back().entry.score)};
        // The refill scores 0, or less if the last row is negative: a last score of 200 gives 0,
        // one of -5 gives -5. Save id 0 is passed because no recorded save brought this row.
        const auto id = InsertBoardRow(refill, 0);
        if (!id) {
            return false;
        }
        rows.push_back(BoardEntry{*id, refill});
        version = InsertVersion(rows);
        return version != nullptr;
    });
    if (!stored) {
        return std::nullopt;
    }
    rows_ = std::move(rows);
    Retire(version_);
    version_ = std::move(version);
    return removed.entry;
}

std::optional<std::vector<SaveRecord>> SqliteStorage::RecentSaves(std::size_t count) {
    return RunAndWait<std::optional<std::vector<SaveRecord>>>(writer_, false,
                                                              [this, count] { return ReadRecentSaves(count); });
}

std::optional<std::vector<SaveRecord>> SqliteStorage::ReadRecentSaves(std::size_t count) {
    std::vector<SaveRecord> saves;
    {
        StatementUse select(statements_->recentSaves);
        if (!select->Bind(1, static_cast<std::int64_t>(count))) {
            return std::nullopt;
        }
        int rc = SQLITE_ROW;
        while ((rc = select->Step()) == SQLITE_ROW) {
            saves.push_back(SaveRecord{
                select->Int(0), static_cast<std::int32_t>(select->Int(1)), select->Bytes(2), select->Int(3), {}});
        }
        if (rc != SQLITE_DONE) {
            return std::nullopt;
        }
    }
    // The entries are fetched once the list of saves is complete. If one fetch fails the whole
    // answer is dropped, so a save is not shown with some of its entries absent.
    for (auto& save : saves) {
        StatementUse select(statements_->saveEntries);
        if (!select->Bind(1, save.id)) {
            return std::nullopt;
        }
        int rc = SQLITE_ROW;
        while ((rc = select->Step()) == SQLITE_ROW) {
            save.added.push_back(net::ListEntry{select->Bytes(0), static_cast<std::int32_t>(select->Int(1))});
        }
        if (rc != SQLITE_DONE) {
            return std::nullopt;
        }
    }
    return saves;
}

} // namespace service
