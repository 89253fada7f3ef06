#pragma once

#include "service/storage/postgres/PgConnection.h"

#include <string>

namespace service {

// The layout this service writes, kept in the highscore_schema table. 1: the first; 2 keeps
// each key's last upload instead of merging against everything saved under it; 3 keeps board
// rows pushed off, held and hidden rows with their origin, reviews and an audit log.
inline constexpr int kPostgresSchemaVersion = 3;

// Creates the tables in a database without them, or upgrades an older layout, in one
// transaction; refuses a newer layout and tables of another program, touching nothing. Services
// starting together on one database take turns. False with the reason in `error`.
bool PreparePgSchema(PgConnection& connection, std::string& error);

} // namespace service
