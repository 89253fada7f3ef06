/*
 * Each statement is finalized by its member's destructor, so this struct has to be destroyed
 * before the connection is closed: SQLite won't close a connection that still has statements.
 */
#pragma once

// The prepared statements of SqliteConnection, shared by the files that implement it.
#include "service/storage/sqlite/SqliteConnection.h"
#include "service/storage/sqlite/SqliteStatement.h"

namespace service {

struct SqliteConnection::Statements {
    SqliteStatement begin, commit, rollback;
    SqliteStatement dataVersion;
    SqliteStatement selectShown, insertBoard, updateRowState, deleteBoard, selectRows, countHeld, trimShown;
    SqliteStatement insertReview, selectReviews, decideReview;
    SqliteStatement insertAction, insertAuditRow, selectActions, selectAuditRows;
    SqliteStatement latestVersion, selectVersion, insertVersion, deleteVersion, allVersions;
    // `updateKeySaves` and the others hold bindings between uses, so reset each one before reuse.
    SqliteStatement purgeKeys, insertKey, nextKeyId, selectKeySaves, updateKeySaves;
    SqliteStatement insertSave, recentSaves;
    SqliteStatement firstKeptSave, purgeSaves, freePages, giveBackPages;
};

} // namespace service
