#pragma once

#include <string>

struct sqlite3;

namespace service {

// The layout this service writes, kept in the file's user_version. 0 is a new file or one
// written by the first version (each key with its own copy of the list); 1 added the stored
// board versions that keys name; 2 gives freed pages back to the file system; 3 keeps each
// key's save allowance with the key; 4 keeps each key's last upload instead of merging against
// everything saved under it, and a save's entries as one blob; 5 keeps the rows pushed off the
// board and held or hidden rows with the save they came from, reviews and the audit log.
inline constexpr int kSqliteSchemaVersion = 5;

// Creates the tables of a new file, or upgrades a file of an older layout in one transaction
// and then rebuilds it once so it can give freed pages back. Refuses a file of a newer layout.
// False with the reason in `error`.
bool PrepareSchema(sqlite3* db, std::string& error);

} // namespace service
