/*
 * Finds rows by their origin, keeps the reviews of flagged saves and writes the audit log. The
 * reading methods step a statement until SQLite reports the end, and any other result discards
 * what was gathered, so a caller never gets a shortened list as if it were whole. The writing
 * methods stop at the first failure and leave what they wrote to the surrounding transaction.
 * RecordReview is called by RecordSaves for each flagged save, and DecideReviews later closes what
 * it opened.
 */
#include "service/storage/sqlite/SqliteConnection.h"

#include "service/storage/EntryBlob.h"
#include "service/storage/sqlite/SqliteConnectionStatements.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

// What moderation reads and writes besides the board: rows by what they came from, reviews of
// flagged saves, and the audit log.
namespace service {
namespace {

// Caps a count at the largest signed 64-bit value, 9223372036854775807. A plain cast of a larger
// count would turn negative, and SQLite takes a negative LIMIT as no limit.
std::int64_t Limit(std::size_t count) {
    return static_cast<std::int64_t>(std::min<std::size_t>(count, std::numeric_limits<std::int64_t>::max()));
}

} // namespace

// Each filter field is optional and has a fixed parameter number. With only state and since given,
// parameters 1 and 6 are bound. A field that is present but holds 0 is still bound, so it isn't
// the same as one left out.
std::optional<std::vector<TrackedRow>> SqliteConnection::Rows(const RowFilter& filter) {
    StatementUse select(statements_->selectRows);
    // Conditions not given stay NULL (Reset clears the bindings).
    const bool bound =
        (!filter.state || select->Bind(1, static_cast<std::int64_t>(*filter.state))) &&
        (!filter.id || select->Bind(2, *filter.id)) && (!filter.saveId || select->Bind(3, *filter.saveId)) &&
        (!filter.key || select->Bind(4, *filter.key)) && (!filter.client || select->BindText(5, *filter.client)) &&
        (!filter.since || select->Bind(6, *filter.since)) && (!filter.until || select->Bind(7, *filter.until)) &&
        (!filter.action || select->Bind(8, *filter.action));
    if (!bound) {
        return std::nullopt;
    }
    std::vector<TrackedRow> rows;
    int rc = SQLITE_ROW;
    while ((rc = select->Step()) == SQLITE_ROW) {
        // NULL origin columns read as 0 and empty: a row of no save.
        rows.push_back(TrackedRow{
            select->Int(0), net::ListEntry{select->Bytes(1), static_cast<std::int32_t>(select->Int(2))},
            static_cast<RowState>(select->Int(3)),
            RowOrigin{select->Int(4), static_cast<std::int32_t>(select->Int(5)), select->Bytes(6), select->Int(7)}});
    }
    // The loop also ends on an error, such as a failed read. Only SQLITE_DONE means that all
    // matching rows were seen.
    if (rc != SQLITE_DONE) {
        return std::nullopt;
    }
    return rows;
}

// Gives one count per client in the order asked, so callers can match them by index; a client
// listed twice is counted twice.
std::optional<std::vector<std::size_t>> SqliteConnection::HeldRowCounts(std::span<const std::string> clients) {
    std::vector<std::size_t> counts;
    counts.reserve(clients.size());
    for (const auto& client : clients) {
        StatementUse count(statements_->countHeld);
        // A result row is required even for a client with nothing held: no row is treated as a
        // failure, not as 0.
        if (!count->BindText(1, client) || count->Step() != SQLITE_ROW) {
            return std::nullopt;
        }
        counts.push_back(static_cast<std::size_t>(count->Int(0)));
    }
    return counts;
}

// Keeps its own copy of the save's time, client, key and added entries, next to the missing
// entries, which RecordSave doesn't store. saveId has to be the id RecordSave returned for this
// same save.
bool SqliteConnection::RecordReview(std::int64_t saveId, const NewSave& save) {
    auto& insert = statements_->insertReview;
    insert.Reset();
    return insert.Bind(1, saveId) && insert.Bind(2, save.time) && insert.BindText(3, save.client) &&
           insert.Bind(4, save.key) && insert.Bind(5, static_cast<std::int64_t>(save.rules)) &&
           insert.Bind(6, save.held ? 1 : 0) && insert.BindBlob(7, EncodeEntryBlob(save.added)) &&
           insert.BindBlob(8, EncodeEntryBlob(save.missing)) && insert.Run();
}

std::optional<std::vector<ReviewRecord>> SqliteConnection::Reviews(bool openOnly, std::size_t count) {
    StatementUse select(statements_->selectReviews);
    if (!select->Bind(1, openOnly ? 1 : 0) || !select->Bind(2, Limit(count))) {
        return std::nullopt;
    }
    std::vector<ReviewRecord> reviews;
    int rc = SQLITE_ROW;
    while ((rc = select->Step()) == SQLITE_ROW) {
        // Columns 0 to 7 follow the order in which RecordReview binds parameters 1 to 8; the
        // decision and one more number come after them. A change to one order has to be made in
        // the other too.
        auto added = DecodeEntryBlob(select->Bytes(6));
        auto missing = DecodeEntryBlob(select->Bytes(7));
        if (!added || !missing) {
            return std::nullopt;
        }
        reviews.push_back(
            ReviewRecord{select->Int(0), select->Int(1), select->Bytes(2), static_cast<std::int32_t>(select->Int(3)),
                         static_cast<std::uint32_t>(select->Int(4)), select->Int(5) != 0, std::move(*added),
                         std::move(*missing), static_cast<ReviewDecision>(select->Int(8)), select->Int(9)});
    }
    if (rc != SQLITE_DONE) {
        return std::nullopt;
    }
    return reviews;
}

// For ids 5 and 5 the first update decides the review and the second finds it no longer open, so
// the call returns false with the first update still in the transaction. An empty list succeeds.
bool SqliteConnection::DecideReviews(std::span<const std::int64_t> saveIds, ReviewDecision decision, UnixTime now) {
    auto& update = statements_->decideReview;
    for (const auto id : saveIds) {
        update.Reset();
        // Only an open review changes: one decided already, or none, fails the whole decision.
        if (!update.Bind(1, id) || !update.Bind(2, static_cast<std::int64_t>(decision)) || !update.Bind(3, now) ||
            !update.Run() || sqlite3_changes(db_) != 1) {
            return false;
        }
    }
    return true;
}

std::optional<std::int64_t> SqliteConnection::RecordAction(const AuditEntry& entry) {
    auto& s = *statements_;
    s.insertAction.Reset();
    if (!s.insertAction.Bind(1, entry.time) || !s.insertAction.BindText(2, entry.action) ||
        !s.insertAction.BindText(3, entry.operatorName) || !s.insertAction.BindText(4, entry.target) ||
        !s.insertAction.BindText(5, entry.reason) || !s.insertAction.Run()) {
        return std::nullopt;
    }
    // Taken before the loop, whose own inserts could replace the last row id. It ties every audit
    // row to this action; entry.id is not read.
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    for (const auto& row : entry.rows) {
        s.insertAuditRow.Reset();
        if (!s.insertAuditRow.Bind(1, id) || !s.insertAuditRow.Bind(2, row.rowId) ||
            !s.insertAuditRow.BindBlob(3, row.entry.name) || !s.insertAuditRow.Bind(4, row.entry.score) ||
            !s.insertAuditRow.Bind(5, static_cast<std::int64_t>(row.was)) ||
            !s.insertAuditRow.Bind(6, static_cast<std::int64_t>(row.now)) || !s.insertAuditRow.Run()) {
            return std::nullopt;
        }
    }
    return id;
}

// An action that touched no rows gives an empty list; nothing is returned only when the read
// fails.
std::optional<std::vector<AuditRow>> SqliteConnection::ReadAuditRows(std::int64_t action) {
    StatementUse select(statements_->selectAuditRows);
    if (!select->Bind(1, action)) {
        return std::nullopt;
    }
    std::vector<AuditRow> rows;
    int rc = SQLITE_ROW;
    while ((rc = select->Step()) == SQLITE_ROW) {
        rows.push_back(AuditRow{select->Int(0),
                                net::ListEntry{select->Bytes(1), static_cast<std::int32_t>(select->Int(2))},
                                static_cast<RowChange>(select->Int(3)), static_cast<RowChange>(select->Int(4))});
    }
    if (rc != SQLITE_DONE) {
        return std::nullopt;
    }
    return rows;
}

std::optional<std::vector<AuditEntry>> SqliteConnection::AuditLog(std::size_t count) {
    std::vector<AuditEntry> entries;
    {
        StatementUse select(statements_->selectActions);
        if (!select->Bind(1, Limit(count))) {
            return std::nullopt;
        }
        int rc = SQLITE_ROW;
        while ((rc = select->Step()) == SQLITE_ROW) {
            // The rows stay empty here and are filled in below, once the list of actions has been
            // read to its end.
            entries.push_back(AuditEntry{select->Int(0),
                                         select->Int(1),
                                         select->Bytes(2),
                                         select->Bytes(3),
                                         select->Bytes(4),
                                         select->Bytes(5),
                                         {}});
        }
        if (rc != SQLITE_DONE) {
            return std::nullopt;
        }
    }
    // One more query per action: a log of 50 entries takes 51 in all. If the rows of one action
    // can't be read, the whole log fails, so no entry appears with its rows missing.
    for (auto& entry : entries) {
        auto rows = ReadAuditRows(entry.id);
        if (!rows) {
            return std::nullopt;
        }
        entry.rows = std::move(*rows);
    }
    return entries;
}

} // namespace service
