#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace service {

// What a backup or restore in progress is named by: the final name with this added.
inline constexpr const char* kBackupTemporarySuffix = ".tmp";

// Writes a consistent copy of the SQLite file `database` to `out` while a service may be saving
// to it: one VACUUM INTO (a stepwise copy starts over at every commit, so under load it never
// ends) into `out`.tmp, which must pass the integrity check, is synced and then renamed over
// `out`. No temporary file is left on failure. False with why in `error`.
bool BackupSqlite(const std::string& database, const std::filesystem::path& out, std::string& error);

// Puts `backup` in place of the SQLite file `database`, which no service may be using (see
// ServiceLock). A backup that fails the integrity check, is not a highscore database or was
// written by a newer service is refused and the database left as it was. The database it
// replaces, and any write-ahead log of it, are kept beside it under `.before-restore-TIME`;
// their names go to `kept`. False with why in `error`.
bool RestoreSqlite(const std::string& database, const std::filesystem::path& backup, std::vector<std::string>& kept,
                   std::string& error);

// `when` in UTC as backup file names carry it: 20261217T093000Z, so that names sort as times do.
std::string BackupTimeStamp(std::time_t when);

} // namespace service
