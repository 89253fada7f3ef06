#pragma once

#include "service/log/LogLine.h"
#include "service/storage/Store.h"

#include <memory>
#include <string>
#include <string_view>

namespace service {

struct StoreOptions {
    explicit StoreOptions(unsigned connections = 4, LogFormat logFormat = LogFormat::Text)
        : connections(connections), logFormat(logFormat) {}

    // PostgreSQL: connections to the database, one of which changes the board (at least 2).
    unsigned connections;
    // PostgreSQL: of the lines on standard error when the database is lost and back.
    LogFormat logFormat;
};

// True when `database` names a PostgreSQL database (postgresql:// or postgres://) rather than
// a SQLite file.
bool IsPostgresUri(std::string_view database);

// `database` as it may be shown or logged: the password of a URI replaced by "***".
std::string DatabaseForDisplay(std::string_view database);

// Opens the database `database` names, creating or upgrading its tables. Nothing on failure,
// with the reason in `error`.
std::unique_ptr<Store> OpenStore(const std::string& database, const StoreOptions& options, std::string& error);

} // namespace service
