#pragma once

#include <string>

struct sqlite3;

namespace service {

// Creates the tables the storage needs (each key naming a stored board version) unless they
// exist. False with the reason in `error`.
bool PrepareSchema(sqlite3* db, std::string& error);

} // namespace service
