/*
 * Turns storage operations into prepared statements, sends them in one batch and reads the results
 * back by position, so the order of queueing and the order of reading must change together. The
 * caller begins and ends the transaction around these calls; an answer of nothing leaves it to the
 * caller to roll back. Lists of entries travel as single blobs, and one that does not decode fails
 * the whole read instead of being skipped. ClaimKeys and Prune may need a second exchange, because
 * what they send next depends on the first answer.
 */
#include "service/storage/postgres/PgStoreConnection.h"

#include "service/storage/EntryBlob.h"

#include <algorithm>
#include <limits>

// The operations of a transaction, each one exchange with the server.
namespace service {
namespace {

// Held by the connection that prunes, for its transaction: services sharing a database take
// turns, and one that finds it held leaves the pruning to the other.
constexpr std::int64_t kPruneLock = 4851778371;

// A count as a bigint parameter: "all" (the largest size_t) stays positive.
std::int64_t Count(std::size_t count) {
    // Cast directly, a 64-bit 2^64 - 1 would become -1, which LIMIT and OFFSET refuse.
    return static_cast<std::int64_t>(std::min<std::size_t>(count, std::numeric_limits<std::int64_t>::max()));
}

// For scores and keys, which are written as 4-byte parameters, so the narrowing loses nothing.
std::int32_t Int32(const PgResult& result, int row, int column) {
    return static_cast<std::int32_t>(result.Integer(row, column));
}

} // namespace

// With `hold`, the transaction keeps the board_head row locked until it ends, as a caller about to
// use ChangeBoard needs. Without it the read waits for no save and may be out of date as soon as
// it returns.
std::optional<StoredBoard> PgStoreConnection::Board(bool hold) {
    if (hold) {
        // Queued before the read: under PostgreSQL's default isolation SelectBoard then takes its
        // snapshot after the lock is granted, and sees what the previous holder committed.
        Queue(PgSql::HoldBoard);
    }
    Queue(PgSql::SelectBoard);
    const auto results = Exchange();
    if (!results || (hold && results->front().Rows() != 1)) {
        return std::nullopt;
    }
    const PgResult& rows = results->back();
    StoredBoard board;
    // SelectBoard repeats the version in each row, so with no shown rows there is none to read and
    // an unheld read answers 0. A held read takes it from the locked row, whether the board has
    // rows or not.
    board.version = hold ? results->front().Integer(0, 0) : rows.Rows() > 0 ? rows.Integer(0, 0) : 0;
    board.rows.reserve(static_cast<std::size_t>(rows.Rows()));
    for (int row = 0; row < rows.Rows(); ++row) {
        board.rows.push_back(BoardEntry{rows.Integer(row, 1), net::ListEntry{rows.Bytes(row, 2), Int32(rows, row, 3)}});
    }
    return board;
}

// Nothing also when no such version is stored, for instance after pruning; the caller cannot tell
// that from a failed exchange.
std::optional<std::vector<net::ListEntry>> PgStoreConnection::VersionEntries(std::int64_t version) {
    Queue(PgSql::SelectVersion, PgParams().Int64(version));
    const auto results = Exchange();
    if (!results || results->front().Rows() != 1) {
        return std::nullopt;
    }
    return DecodeEntryBlob(results->front().Bytes(0, 0));
}

// Tries all claims in one exchange, then retries only the refused ones after freeing their numbers
// if expired. The answers stand in the order of `claims`. A number listed twice goes to its first
// claim; the second stays taken as long as the first one's issuedAt is not before liveSince.
std::optional<std::vector<ClaimedKey>> PgStoreConnection::ClaimKeys(std::span<const KeyClaim> claims) {
    const auto claimedOf = [](const PgResult& inserted) {
        // No row means the number is held, or that board_head names no version yet: ClaimKey
        // inserts only with a version to name, so before the first one each claim comes back as
        // taken.
        return inserted.Rows() == 1 ? ClaimedKey{false, inserted.Integer(0, 0), inserted.Integer(0, 1)}
                                    : ClaimedKey{true, 0, 0};
    };
    for (const auto& claim : claims) {
        Queue(PgSql::ClaimKey, PgParams().Int32(claim.key).Int64(claim.issuedAt).Bytes(claim.client));
    }
    const auto results = Exchange();
    if (!results) {
        return std::nullopt;
    }
    std::vector<ClaimedKey> claimed;
    std::vector<std::size_t> taken;
    for (std::size_t i = 0; i < claims.size(); ++i) {
        claimed.push_back(claimedOf((*results)[i]));
        if (claimed.back().taken) {
            taken.push_back(i);
        }
    }
    if (taken.empty()) {
        return claimed;
    }
    // Rarely a number is held: by an expired key that pruning has not reached yet, it is freed.
    for (const auto i : taken) {
        // Deletes the key only if it was issued before liveSince. A live one stays, and the claim
        // queued next is refused again, this time for good.
        Queue(PgSql::FreeExpiredKey, PgParams().Int32(claims[i].key).Int64(claims[i].liveSince));
        Queue(PgSql::ClaimKey, PgParams().Int32(claims[i].key).Int64(claims[i].issuedAt).Bytes(claims[i].client));
    }
    const auto again = Exchange();
    if (!again) {
        return std::nullopt;
    }
    for (std::size_t j = 0; j < taken.size(); ++j) {
        // Two statements were queued for each retry, and the claim is the second. With taken = {1,
        // 4} the four results are free, claim, free, claim: result 1 goes to claimed[1] and result
        // 3 to claimed[4].
        claimed[taken[j]] = claimedOf((*again)[2 * j + 1]);
    }
    return claimed;
}

// One answer for each lookup, in the same order. An empty element is a number that is unknown or
// expired; nothing at all is a failure.
std::optional<std::vector<std::optional<LiveKeyRecord>>>
PgStoreConnection::FindKeys(std::span<const KeyLookup> lookups) {
    for (const auto& lookup : lookups) {
        Queue(PgSql::FindKey, PgParams().Int32(lookup.key).Int64(lookup.liveSince));
    }
    const auto results = Exchange();
    if (!results) {
        return std::nullopt;
    }
    std::vector<std::optional<LiveKeyRecord>> found;
    for (const auto& result : *results) {
        if (result.Rows() == 0) {
            found.emplace_back();
            continue;
        }
        // ClaimKey gives no last_upload and a save fills it in, so NULL counts as an empty upload
        // and is not decoded.
        auto lastUpload = result.Null(0, 3) ? std::vector<net::ListEntry>{} : DecodeEntryBlob(result.Bytes(0, 3));
        if (!lastUpload) {
            return std::nullopt;
        }
        found.push_back(
            LiveKeyRecord{result.Integer(0, 0), result.Integer(0, 1), result.Integer(0, 2), std::move(*lastUpload)});
    }
    return found;
}

// Each statement both inserts the save and charges its key, setting save_due and last_upload. They
// run in the order given, so when a batch holds two saves of one key, the later one's values
// remain. The ids come back in that order too.
std::optional<std::vector<std::int64_t>> PgStoreConnection::RecordSaves(std::span<const NewSave> saves) {
    for (const auto& save : saves) {
        PgParams params;
        // These seven are $1 to $7 of both statements, so their order must match the two texts in
        // PgStatements.cpp.
        params.Int64(save.keyId)
            .Int64(save.saveDue)
            .Int32(save.key)
            .Bytes(save.client)
            .Int64(save.time)
            .Bytes(EncodeEntryBlob(save.added))
            .Bytes(EncodeEntryBlob(save.upload));
        if (save.rules == 0) {
            Queue(PgSql::RecordSave, params);
        } else {
            // $8 to $10, which only the reviewed statement has. `held` goes as 1 or 0 because $9
            // is declared an integer, and the SQL makes it a boolean with <> 0.
            params.Int64(save.rules).Int32(save.held ? 1 : 0).Bytes(EncodeEntryBlob(save.missing));
            Queue(PgSql::RecordReviewedSave, params);
        }
    }
    const auto results = Exchange();
    if (!results) {
        return std::nullopt;
    }
    std::vector<std::int64_t> ids;
    for (const auto& result : *results) {
        if (result.Rows() != 1) {
            return std::nullopt;
        }
        ids.push_back(result.Integer(0, 0));
    }
    return ids;
}

// Expects the board to be held by Board(true) in the same transaction. The results are read from
// both ends: the inserts must be queued first, as their ids are the leading results, and
// MakeVersionCurrent last, as its version is the final one. Statements put between them do not
// disturb either.
std::optional<StoredBoard> PgStoreConnection::ChangeBoard(const StoredBoard& before, const BoardChange& change,
                                                          UnixTime now) {
    // In the order given, so the ids rise in that order.
    for (const auto& row : change.added) {
        PgParams params;
        params.Bytes(row.entry.name).Int32(row.entry.score).Int32(static_cast<std::int32_t>(row.state));
        if (row.origin.saveId == 0) {
            // Three NULLs, for save_id, key and client, keep the time that follows at $7.
            params.Null().Null().Null();
        } else {
            params.Int64(row.origin.saveId).Int32(row.origin.key).Bytes(row.origin.client);
        }
        // An imported row keeps when it arrived on its old database; a refill row has no time.
        row.origin.time != 0 ? params.Int64(row.origin.time) : params.Null();
        Queue(PgSql::InsertBoardRow, params);
    }
    for (const auto& [id, state] : change.states) {
        Queue(PgSql::SetRowState, PgParams().Int64(id).Int32(static_cast<std::int32_t>(state)));
    }
    for (const auto id : change.deleted) {
        Queue(PgSql::DeleteBoardRow, PgParams().Int64(id));
    }
    // Queued after the inserts, so ANALYZE, which may run inside a transaction, already counts
    // them.
    if (before.rows.empty() && !change.added.empty()) {
        // A new database's first rows: the planner learns from them that the board's rows are
        // shown ones (autovacuum would tell it only a minute or so later).
        Queue(PgSql::AnalyzeBoard);
    }
    if (change.boardChanged) {
        // A version stores names and scores without row ids, so it can be written in the same
        // exchange as the inserts that are still to produce those ids.
        std::vector<net::ListEntry> entries;
        entries.reserve(change.board.size());
        for (const auto& next : change.board) {
            entries.push_back(next.row.entry);
        }
        // `now` becomes retired_at of the version replaced, the time PruneVersions later compares
        // with its limit.
        Queue(PgSql::MakeVersionCurrent, PgParams().Bytes(EncodeEntryBlob(entries)).Int64(now));
    }
    const auto results = Exchange();
    if (!results) {
        return std::nullopt;
    }
    std::vector<std::int64_t> added;
    for (std::size_t i = 0; i < change.added.size(); ++i) {
        if ((*results)[i].Rows() != 1) {
            return std::nullopt;
        }
        added.push_back((*results)[i].Integer(0, 0));
    }
    // Changes that leave the shown board alone, such as adding a held row, make no new version,
    // and the caller's copy still holds.
    if (!change.boardChanged) {
        return before;
    }
    if (results->back().Rows() != 1) {
        return std::nullopt;
    }
    StoredBoard board;
    board.version = results->back().Integer(0, 0);
    for (const auto& next : change.board) {
        BoardEntry row = next.row;
        // Id 0 marks a row inserted by this very change, and next.added is its place in
        // change.added. If the inserts returned 501 and 502, a row with added 1 gets id 502. A
        // place past the end fails the change instead of reading outside the vector.
        if (row.id == 0) {
            if (next.added >= added.size()) {
                return std::nullopt;
            }
            row.id = added[next.added];
        }
        board.rows.push_back(std::move(row));
    }
    return board;
}

// The same order as Board, equal scores by lower id first, but with the caller's limit instead of
// 100, so it also reaches the rows kept to refill the board. No version comes with them.
std::optional<BoardRows> PgStoreConnection::ShownRows(std::size_t count) {
    Queue(PgSql::ShownRows, PgParams().Int64(Count(count)));
    const auto results = Exchange();
    if (!results) {
        return std::nullopt;
    }
    const PgResult& rows = results->front();
    BoardRows shown;
    shown.reserve(static_cast<std::size_t>(rows.Rows()));
    for (int row = 0; row < rows.Rows(); ++row) {
        shown.push_back(BoardEntry{rows.Integer(row, 0), net::ListEntry{rows.Bytes(row, 1), Int32(rows, row, 2)}});
    }
    return shown;
}

// Each unset condition still sends a NULL, which keeps the others at their numbers $1 to $8. All
// given conditions must hold, and `since` is included while `until` is not: 100 and 200 match
// times 100 to 199. A row without a time matches neither bound, so giving one of them leaves such
// rows out.
std::optional<std::vector<TrackedRow>> PgStoreConnection::Rows(const RowFilter& filter) {
    PgParams params;
    filter.state ? params.Int32(static_cast<std::int32_t>(*filter.state)) : params.Null();
    filter.id ? params.Int64(*filter.id) : params.Null();
    filter.saveId ? params.Int64(*filter.saveId) : params.Null();
    filter.key ? params.Int32(*filter.key) : params.Null();
    filter.client ? params.Bytes(*filter.client) : params.Null();
    filter.since ? params.Int64(*filter.since) : params.Null();
    filter.until ? params.Int64(*filter.until) : params.Null();
    filter.action ? params.Int64(*filter.action) : params.Null();
    Queue(PgSql::SelectRows, params);
    const auto results = Exchange();
    if (!results) {
        return std::nullopt;
    }
    const PgResult& rows = results->front();
    std::vector<TrackedRow> tracked;
    tracked.reserve(static_cast<std::size_t>(rows.Rows()));
    for (int row = 0; row < rows.Rows(); ++row) {
        // NULLs read as 0 and empty: a row of no save.
        tracked.push_back(
            TrackedRow{rows.Integer(row, 0), net::ListEntry{rows.Bytes(row, 1), Int32(rows, row, 2)},
                       static_cast<RowState>(rows.Integer(row, 3)),
                       RowOrigin{rows.Integer(row, 4), Int32(rows, row, 5),
                                 rows.Null(row, 6) ? std::string() : rows.Bytes(row, 6), rows.Integer(row, 7)}});
    }
    return tracked;
}

std::optional<std::vector<std::size_t>> PgStoreConnection::HeldRowCounts(std::span<const std::string> clients) {
    // Returning before Exchange leaves the statements of Begin queued, and they go out with the
    // next operation.
    if (clients.empty()) {
        return std::vector<std::size_t>{};
    }
    for (const auto& client : clients) {
        Queue(PgSql::CountHeldRows, PgParams().Bytes(client));
    }
    const auto results = Exchange();
    if (!results) {
        return std::nullopt;
    }
    std::vector<std::size_t> counts;
    for (const auto& result : *results) {
        // count(*) answers one row even for a client with no held rows, whose count is then 0.
        if (result.Rows() != 1) {
            return std::nullopt;
        }
        counts.push_back(static_cast<std::size_t>(result.Integer(0, 0)));
    }
    return counts;
}

// Ordered by rising save_id, so the limit keeps the oldest reviews, unlike AuditLog and
// RecentSaves, where it keeps the newest.
std::optional<std::vector<ReviewRecord>> PgStoreConnection::Reviews(bool openOnly, std::size_t count) {
    Queue(PgSql::SelectReviews, PgParams().Int32(openOnly ? 1 : 0).Int64(Count(count)));
    const auto results = Exchange();
    if (!results) {
        return std::nullopt;
    }
    const PgResult& rows = results->front();
    std::vector<ReviewRecord> reviews;
    for (int row = 0; row < rows.Rows(); ++row) {
        auto added = DecodeEntryBlob(rows.Bytes(row, 6));
        auto missing = DecodeEntryBlob(rows.Bytes(row, 7));
        if (!added || !missing) {
            return std::nullopt;
        }
        reviews.push_back(ReviewRecord{rows.Integer(row, 0), rows.Integer(row, 1), rows.Bytes(row, 2),
                                       Int32(rows, row, 3), static_cast<std::uint32_t>(rows.Integer(row, 4)),
                                       rows.Integer(row, 5) != 0, std::move(*added), std::move(*missing),
                                       static_cast<ReviewDecision>(rows.Integer(row, 8)), rows.Integer(row, 9)});
    }
    return reviews;
}

// All or nothing, provided the caller rolls back on false: the statement changes only reviews
// still open, and those updated before the one that failed stay changed within the transaction. An
// id listed twice fails too once its first update has decided it.
bool PgStoreConnection::DecideReviews(std::span<const std::int64_t> saveIds, ReviewDecision decision, UnixTime now) {
    if (saveIds.empty()) {
        return true;
    }
    for (const auto id : saveIds) {
        Queue(PgSql::DecideReview, PgParams().Int64(id).Int32(static_cast<std::int32_t>(decision)).Int64(now));
    }
    const auto results = Exchange();
    if (!results) {
        return false;
    }
    for (const auto& result : *results) {
        if (result.Rows() != 1) {
            return false; // not a review, or decided already
        }
    }
    return true;
}

// The action goes first, both because its id is the leading result and because each row statement
// takes that id from the sequence with currval.
std::optional<std::int64_t> PgStoreConnection::RecordAction(const AuditEntry& entry) {
    Queue(PgSql::RecordAction, PgParams()
                                   .Int64(entry.time)
                                   .Bytes(entry.action)
                                   .Bytes(entry.operatorName)
                                   .Bytes(entry.target)
                                   .Bytes(entry.reason));
    // Numbers the rows from 0 in the order given, which SelectAuditRows sorts by to bring that
    // order back.
    std::int32_t place = 0;
    for (const auto& row : entry.rows) {
        Queue(PgSql::RecordActionRow, PgParams()
                                          .Int32(place++)
                                          .Int64(row.rowId)
                                          .Bytes(row.entry.name)
                                          .Int32(row.entry.score)
                                          .Int32(static_cast<std::int32_t>(row.was))
                                          .Int32(static_cast<std::int32_t>(row.now)));
    }
    const auto results = Exchange();
    if (!results || results->front().Rows() != 1) {
        return std::nullopt;
    }
    return results->front().Integer(0, 0);
}

std::optional<std::vector<AuditEntry>> PgStoreConnection::AuditLog(std::size_t count) {
    // One limit for both statements, since the merge below needs them to cover the same actions.
    const auto limit = Count(count);
    Queue(PgSql::SelectAuditLog, PgParams().Int64(limit));
    Queue(PgSql::SelectAuditRows, PgParams().Int64(limit));
    const auto results = Exchange();
    if (!results) {
        return std::nullopt;
    }
    const PgResult& log = results->front();
    const PgResult& rows = results->back();
    std::vector<AuditEntry> entries;
    int at = 0;
    // Both newest first: each entry's rows follow the rows of the entry before it.
    for (int row = 0; row < log.Rows(); ++row) {
        AuditEntry entry{log.Integer(row, 0),
                         log.Integer(row, 1),
                         log.Bytes(row, 2),
                         log.Bytes(row, 3),
                         log.Bytes(row, 4),
                         log.Bytes(row, 5),
                         {}};
        // `at` only moves forward over the rows. With actions 9, 8, 7 and rows of 9, 9, 7, action
        // 9 takes the first two, 8 finds a row of 7 and takes none, and 7 takes the last.
        for (; at < rows.Rows() && rows.Integer(at, 0) == entry.id; ++at) {
            entry.rows.push_back(AuditRow{rows.Integer(at, 1), net::ListEntry{rows.Bytes(at, 2), Int32(rows, at, 3)},
                                          static_cast<RowChange>(rows.Integer(at, 4)),
                                          static_cast<RowChange>(rows.Integer(at, 5))});
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The highest ids come first, which are the saves recorded last.
std::optional<std::vector<SaveRecord>> PgStoreConnection::RecentSaves(std::size_t count) {
    Queue(PgSql::RecentSaves, PgParams().Int64(Count(count)));
    const auto results = Exchange();
    if (!results) {
        return std::nullopt;
    }
    const PgResult& rows = results->front();
    std::vector<SaveRecord> saves;
    for (int row = 0; row < rows.Rows(); ++row) {
        auto added = DecodeEntryBlob(rows.Bytes(row, 4));
        if (!added) {
            return std::nullopt;
        }
        saves.push_back(SaveRecord{rows.Integer(row, 0), Int32(rows, row, 1), rows.Bytes(row, 2), rows.Integer(row, 3),
                                   std::move(*added)});
    }
    return saves;
}

// The lock has an exchange of its own because its answer decides whether anything else is sent. It
// is tried without waiting, and the server releases it when the transaction ends, by commit or
// rollback.
std::optional<PruneCount> PgStoreConnection::Prune(const PruneLimits& limits) {
    Queue(PgSql::TryPruneLock, PgParams().Int64(kPruneLock));
    const auto turn = Exchange();
    if (!turn || turn->front().Rows() != 1) {
        return std::nullopt;
    }
    if (turn->front().Integer(0, 0) == 0) {
        return PruneCount{}; // another service is pruning
    }
    // Keys go before versions: PruneKeys lists the versions its deleted keys named as candidates,
    // and PruneVersions deletes only those no key names any more. The other way round they would
    // stay until a later pruning. With a highest id of 1000 and maxLiveKeys 100, ids up to 900 go
    // and 901 to 1000 stay unless expired.
    Queue(PgSql::PruneKeys,
          PgParams().Int64(limits.keysIssuedBefore).Int64(static_cast<std::int64_t>(limits.maxLiveKeys)));
    Queue(PgSql::PruneVersions, PgParams().Int64(limits.versionsRetiredBefore));
    Queue(PgSql::PruneSaves, PgParams().Int64(limits.savesBefore));
    // 0 means no limit, so the statement is left out; sent with OFFSET 0 it would select all shown
    // rows for deletion.
    if (limits.keptShownRows != 0) {
        Queue(PgSql::PruneShownRows, PgParams().Int64(Count(limits.keptShownRows)));
    }
    // Last, so that it measures the keys left after PruneKeys and is found at the back of the
    // results.
    Queue(PgSql::LiveKeyRange);
    const auto results = Exchange();
    if (!results || results->front().Rows() != 1 || results->back().Rows() != 1) {
        return std::nullopt;
    }
    PruneCount count{true, static_cast<std::uint64_t>(results->front().Integer(0, 0)),
                     static_cast<std::uint64_t>(results->back().Integer(0, 0))};
    // The results between the first and the last are versions, saves and, if sent, shown rows: 1
    // to 3 of five, or 1 to 2 of four. Deleted keys are not in this sum, as PruneKeys reports them
    // by its own count.
    for (std::size_t i = 1; i + 1 < results->size(); ++i) {
        count.rowsDeleted += (*results)[i].Changed();
    }
    return count;
}

// Needs a Begin like the other operations, since that is where a lost connection is replaced.
bool PgStoreConnection::Ping() {
    Queue(PgSql::Ping);
    const auto results = Exchange();
    return results && results->front().Rows() == 1;
}

} // namespace service
