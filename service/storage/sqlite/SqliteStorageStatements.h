/*
 * Completes the nested type that SqliteStorage's header only declares, so users of the storage
 * don't see the statements. They are reused from call to call on the writer thread, so each must
 * be reset before it is bound again.
 */
#pragma once

// The prepared statements of SqliteStorage, shared by the files that implement it.
#include "service/storage/sqlite/SqliteStatement.h"
#include "service/storage/sqlite/SqliteStorage.h"

namespace service {

struct SqliteStorage::Statements {
    SqliteStatement begin, commit, rollback, savepoint, release, rollbackTo;
    SqliteStatement syncFull, syncNormal, dataVersion;
    SqliteStatement countBoard, selectBoard, insertBoard, deleteBoard;
    SqliteStatement latestVersion, selectVersion, insertVersion, deleteVersion, allVersions;
    SqliteStatement loadKeys, purgeKeys, insertKey;
    SqliteStatement selectMerged, insertSave, insertSaveEntry;
    SqliteStatement recentSaves, saveEntries;
    SqliteStatement firstKeptSave, purgeSaves, purgeSaveEntries, freePages, giveBackPages;
};

} // namespace service
