/*
 * Serves the board from the copy held in memory and writes saves and board changes to the
 * database. RecordSaves stores each save and returns its row id. ChangeBoard writes the changed
 * rows, stores a new version if the change asks for one, and only then replaces rows_ and
 * version_, which Board hands out. Nothing here begins, commits or undoes a transaction: a method
 * that fails halfway leaves its earlier writes in the open one, so the caller has to roll back.
 */
#include "service/storage/sqlite/SqliteConnection.h"

#include "service/storage/EntryBlob.h"
#include "service/storage/sqlite/SqliteConnectionStatements.h"

#include <sqlite3.h>

// The board, its versions and the saves: reading them, and the changes saves and moderation make.
namespace service {

std::optional<StoredBoard> SqliteConnection::Board(bool) {
    // Only this connection writes while its transaction is open (BEGIN IMMEDIATE): the board
    // is held either way.
    if (stale_) {
        return std::nullopt;
    }
    return StoredBoard{version_, rows_};
}

std::optional<std::vector<net::ListEntry>> SqliteConnection::VersionEntries(std::int64_t version) {
    StatementUse select(statements_->selectVersion);
    // An unknown version and a failed read look the same to the caller: both give nothing.
    if (!select->Bind(1, version) || select->Step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return DecodeEntryBlob(select->Bytes(0));
}

std::optional<BoardRows> SqliteConnection::ShownRows(std::size_t count) {
    return ReadShown(count);
}

std::optional<std::int64_t> SqliteConnection::InsertBoardRow(const NewBoardRow& row) {
    // The optional columns depend on the unbound parameters being NULL. With saveId 0 and time
    // 500, parameters 1, 2, 3 and 7 are bound and 4 to 6 stay NULL.
    StatementUse insert(statements_->insertBoard);
    const auto& origin = row.origin;
    // A row of no save keeps NULL save columns, which the filters never match; an imported row
    // keeps when it arrived on its old database, a refill row has no time.
    const bool bound = insert->BindBlob(1, row.entry.name) && insert->Bind(2, row.entry.score) &&
                       insert->Bind(3, static_cast<std::int64_t>(row.state)) &&
                       (origin.saveId == 0 || (insert->Bind(4, origin.saveId) && insert->Bind(5, origin.key) &&
                                               insert->BindText(6, origin.client))) &&
                       (origin.time == 0 || insert->Bind(7, origin.time));
    if (!bound || insert->Step() != SQLITE_DONE) {
        return std::nullopt;
    }
    // Must be read before the next insert on this connection, which would replace the number.
    return sqlite3_last_insert_rowid(db_);
}

// An id that matches no row changes nothing and counts as a failure, so ChangeBoard stops instead
// of storing a board built on a row that is gone.
bool SqliteConnection::SetRowState(std::int64_t id, RowState state) {
    auto& update = statements_->updateRowState;
    // SQLite refuses to bind to a statement that was stepped and not reset.
    update.Reset();
    return update.Bind(1, id) && update.Bind(2, static_cast<std::int64_t>(state)) && update.Run() &&
           sqlite3_changes(db_) == 1;
}

bool SqliteConnection::DeleteBoardRow(std::int64_t id) {
    auto& remove = statements_->deleteBoard;
    remove.Reset();
    return remove.Bind(1, id) && remove.Run() && sqlite3_changes(db_) == 1;
}

std::optional<std::int64_t> SqliteConnection::RecordSave(const NewSave& save) {
    auto& s = *statements_;
    s.updateKeySaves.Reset();
    if (!s.updateKeySaves.Bind(1, save.keyId) || !s.updateKeySaves.Bind(2, save.saveDue) ||
        !s.updateKeySaves.BindBlob(3, EncodeEntryBlob(save.upload)) || !s.updateKeySaves.Run()) {
        return std::nullopt;
    }
    // What it added, as one blob in the save's own row: no row and key per entry.
    s.insertSave.Reset();
    if (!s.insertSave.Bind(1, save.keyId) || !s.insertSave.Bind(2, save.key) ||
        !s.insertSave.BindText(3, save.client) || !s.insertSave.Bind(4, save.time) ||
        !s.insertSave.BindBlob(5, EncodeEntryBlob(save.added)) || !s.insertSave.Run()) {
        return std::nullopt;
    }
    return sqlite3_last_insert_rowid(db_);
}

std::optional<std::vector<std::int64_t>> SqliteConnection::RecordSaves(std::span<const NewSave> saves) {
    std::vector<std::int64_t> ids;
    for (const auto& save : saves) {
        const auto id = RecordSave(save);
        // The review needs the id the save just got, so it is written second, and only for a save
        // that some rule flagged. The ids come back in the order of the saves.
        if (!id || (save.rules != 0 && !RecordReview(*id, save))) {
            return std::nullopt;
        }
        ids.push_back(*id);
    }
    return ids;
}

std::optional<StoredBoard> SqliteConnection::ChangeBoard(const StoredBoard& before, const BoardChange& change,
                                                         UnixTime) {
    // In the order given, so new rows of equal score get ids in the order they are ranked.
    std::vector<std::int64_t> added;
    added.reserve(change.added.size());
    for (const auto& row : change.added) {
        const auto id = InsertBoardRow(row);
        if (!id) {
            return std::nullopt;
        }
        added.push_back(*id);
    }
    // States go before deletions: an id in both lists would fail the other way round, as
    // SetRowState needs the row to exist.
    for (const auto& [id, state] : change.states) {
        if (!SetRowState(id, state)) {
            return std::nullopt;
        }
    }
    for (const auto id : change.deleted) {
        if (!DeleteBoardRow(id)) {
            return std::nullopt;
        }
    }
    // Without a new board no version is stored, and the caller keeps the version it came with.
    if (!change.boardChanged) {
        return before;
    }
    BoardRows rows;
    rows.reserve(change.board.size());
    for (const auto& next : change.board) {
        BoardEntry row = next.row;
        // Id 0 marks a row inserted above, found by its place in change.added. If the inserts got
        // ids 41 and 42, an entry with id 0 and added 1 becomes row 42.
        if (row.id == 0) {
            if (next.added >= added.size()) {
                return std::nullopt;
            }
            row.id = added[next.added];
        }
        rows.push_back(std::move(row));
    }
    const auto version = InsertVersion(rows);
    if (!version) {
        return std::nullopt;
    }
    rows_ = std::move(rows);
    // Retire needs the old number, so it runs before version_ is overwritten. It queues that
    // version for deletion if no live key names it.
    Retire(version_);
    version_ = *version;
    return StoredBoard{version_, rows_};
}

std::optional<std::vector<SaveRecord>> SqliteConnection::RecentSaves(std::size_t count) {
    std::vector<SaveRecord> saves;
    {
        StatementUse select(statements_->recentSaves);
        if (!select->Bind(1, static_cast<std::int64_t>(count))) {
            return std::nullopt;
        }
        int rc = SQLITE_ROW;
        while ((rc = select->Step()) == SQLITE_ROW) {
            auto added = DecodeEntryBlob(select->Bytes(4));
            // One blob that can't be decoded fails the whole list rather than leaving a gap in it.
            if (!added) {
                return std::nullopt;
            }
            saves.push_back(SaveRecord{select->Int(0), static_cast<std::int32_t>(select->Int(1)), select->Bytes(2),
                                       select->Int(3), std::move(*added)});
        }
        if (rc != SQLITE_DONE) {
            return std::nullopt;
        }
    }
    return saves;
}

} // namespace service
