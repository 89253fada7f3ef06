#pragma once

#include "service/storage/postgres/PgConnection.h"

#include <cstddef>
#include <span>

namespace service {

// The statements the PostgreSQL store runs, all prepared on every connection; values only
// ever go in as parameters.
enum class PgSql : std::size_t {
    Begin,
    NoWaitForDisk,
    Commit,
    Rollback,
    HoldBoard,
    SelectBoard,
    SelectVersion,
    FreeExpiredKey,
    ClaimKey,
    FindKey,
    RecordSave,
    RecordReviewedSave,
    DeleteBoardRow,
    InsertBoardRow,
    SetRowState,
    MakeVersionCurrent,
    AnalyzeBoard,
    ShownRows,
    SelectRows,
    CountHeldRows,
    SelectReviews,
    DecideReview,
    RecordAction,
    RecordActionRow,
    SelectAuditLog,
    SelectAuditRows,
    RecentSaves,
    TryPruneLock,
    PruneKeys,
    PruneVersions,
    PruneSaves,
    PruneShownRows,
    LiveKeyRange,
    Ping,
};

std::span<const PgStatementText> PgStatementTexts();

inline std::size_t Index(PgSql statement) {
    return static_cast<std::size_t>(statement);
}

} // namespace service
