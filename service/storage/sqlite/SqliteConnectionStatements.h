#pragma once

// The prepared statements of SqliteConnection, shared by the files that implement it.
#include "service/storage/sqlite/SqliteConnection.h"
#include "service/storage/sqlite/SqliteStatement.h"

namespace service {

struct SqliteConnection::Statements {
    SqliteStatement begin, commit, rollback;
    SqliteStatement syncFull, syncNormal, dataVersion;
    SqliteStatement selectBoard, insertBoard, deleteBoard;
    SqliteStatement latestVersion, selectVersion, insertVersion, deleteVersion, allVersions;
    SqliteStatement loadKeys, purgeKeys, insertKey, selectSaveDue, updateSaveDue;
    SqliteStatement selectMerged, insertSave, insertSaveEntry;
    SqliteStatement recentSaves, saveEntries;
    SqliteStatement firstKeptSave, purgeSaves, purgeSaveEntries, freePages, giveBackPages;
};

} // namespace service
