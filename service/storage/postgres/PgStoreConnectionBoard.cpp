#include "service/storage/postgres/PgStoreConnection.h"

#include "service/storage/EntryBlob.h"

#include <set>

// The operations of a transaction, each one exchange with the server.
namespace service {
namespace {

// Held by the connection that prunes, for its transaction: services sharing a database take
// turns, and one that finds it held leaves the pruning to the other.
constexpr std::int64_t kPruneLock = 4851778371;

std::int32_t Int32(const PgResult& result, int row, int column) {
    return static_cast<std::int32_t>(result.Integer(row, column));
}

} // namespace

std::optional<StoredBoard> PgStoreConnection::Board(bool hold) {
    if (hold) {
        Queue(PgSql::HoldBoard);
    }
    Queue(PgSql::SelectBoard);
    const auto results = Exchange();
    if (!results || (hold && results->front().Rows() != 1)) {
        return std::nullopt;
    }
    const PgResult& rows = results->back();
    StoredBoard board;
    board.version = hold ? results->front().Integer(0, 0) : rows.Rows() > 0 ? rows.Integer(0, 0) : 0;
    board.rows.reserve(static_cast<std::size_t>(rows.Rows()));
    for (int row = 0; row < rows.Rows(); ++row) {
        board.rows.push_back(BoardEntry{rows.Integer(row, 1), net::ListEntry{rows.Bytes(row, 2), Int32(rows, row, 3)}});
    }
    return board;
}

std::optional<std::vector<net::ListEntry>> PgStoreConnection::VersionEntries(std::int64_t version) {
    Queue(PgSql::SelectVersion, PgParams().Int64(version));
    const auto results = Exchange();
    if (!results || results->front().Rows() != 1) {
        return std::nullopt;
    }
    return DecodeEntryBlob(results->front().Bytes(0, 0));
}

std::optional<std::vector<ClaimedKey>> PgStoreConnection::ClaimKeys(std::span<const KeyClaim> claims) {
    const auto claimedOf = [](const PgResult& inserted) {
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
        Queue(PgSql::FreeExpiredKey, PgParams().Int32(claims[i].key).Int64(claims[i].liveSince));
        Queue(PgSql::ClaimKey, PgParams().Int32(claims[i].key).Int64(claims[i].issuedAt).Bytes(claims[i].client));
    }
    const auto again = Exchange();
    if (!again) {
        return std::nullopt;
    }
    for (std::size_t j = 0; j < taken.size(); ++j) {
        claimed[taken[j]] = claimedOf((*again)[2 * j + 1]);
    }
    return claimed;
}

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
        auto lastUpload = result.Null(0, 3) ? std::vector<net::ListEntry>{} : DecodeEntryBlob(result.Bytes(0, 3));
        if (!lastUpload) {
            return std::nullopt;
        }
        found.push_back(
            LiveKeyRecord{result.Integer(0, 0), result.Integer(0, 1), result.Integer(0, 2), std::move(*lastUpload)});
    }
    return found;
}

std::optional<std::vector<std::int64_t>> PgStoreConnection::RecordSaves(std::span<const NewSave> saves) {
    for (const auto& save : saves) {
        Queue(PgSql::RecordSave, PgParams()
                                     .Int64(save.keyId)
                                     .Int64(save.saveDue)
                                     .Int32(save.key)
                                     .Bytes(save.client)
                                     .Int64(save.time)
                                     .Bytes(EncodeEntryBlob(save.added))
                                     .Bytes(EncodeEntryBlob(save.upload)));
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

std::optional<StoredBoard> PgStoreConnection::ReplaceBoard(const StoredBoard& before,
                                                           std::span<const NextBoardRow> after, UnixTime now) {
    std::set<std::int64_t> kept;
    std::vector<net::ListEntry> entries;
    for (const auto& next : after) {
        kept.insert(next.row.id);
        entries.push_back(next.row.entry);
    }
    std::size_t deleted = 0;
    for (const auto& row : before.rows) {
        if (!kept.contains(row.id)) {
            Queue(PgSql::DeleteBoardRow, PgParams().Int64(row.id));
            ++deleted;
        }
    }
    // Best first, so new rows of equal score get ids in the order they are ranked.
    for (const auto& next : after) {
        if (next.row.id == 0) {
            Queue(PgSql::InsertBoardRow,
                  PgParams().Bytes(next.row.entry.name).Int32(next.row.entry.score).Int64(next.saveId));
        }
    }
    Queue(PgSql::MakeVersionCurrent, PgParams().Bytes(EncodeEntryBlob(entries)).Int64(now));
    const auto results = Exchange();
    if (!results || results->back().Rows() != 1) {
        return std::nullopt;
    }
    StoredBoard board;
    board.version = results->back().Integer(0, 0);
    std::size_t inserted = deleted;
    for (const auto& next : after) {
        BoardEntry row = next.row;
        if (row.id == 0) {
            const PgResult& made = (*results)[inserted++];
            if (made.Rows() != 1) {
                return std::nullopt;
            }
            row.id = made.Integer(0, 0);
        }
        board.rows.push_back(std::move(row));
    }
    return board;
}

std::optional<std::vector<SaveRecord>> PgStoreConnection::RecentSaves(std::size_t count) {
    Queue(PgSql::RecentSaves, PgParams().Int64(static_cast<std::int64_t>(count)));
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

bool PgStoreConnection::Prune(const PruneLimits& limits) {
    Queue(PgSql::TryPruneLock, PgParams().Int64(kPruneLock));
    const auto turn = Exchange();
    if (!turn || turn->front().Rows() != 1) {
        return false;
    }
    if (turn->front().Integer(0, 0) == 0) {
        return true; // another service is pruning
    }
    Queue(PgSql::PruneKeys,
          PgParams().Int64(limits.keysIssuedBefore).Int64(static_cast<std::int64_t>(limits.maxLiveKeys)));
    Queue(PgSql::PruneVersions, PgParams().Int64(limits.versionsRetiredBefore));
    Queue(PgSql::PruneSaves, PgParams().Int64(limits.savesBefore));
    return Exchange().has_value();
}

} // namespace service
