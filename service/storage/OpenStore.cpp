/*
 * Chooses the database kind from the prefix of its name, and masks passwords in that name for
 * display. Whatever lacks a PostgreSQL prefix is taken as a SQLite path and shown unchanged.
 */
#include "service/storage/OpenStore.h"

#include "service/storage/postgres/PgStore.h"
#include "service/storage/sqlite/SqliteStore.h"

#include <algorithm>

namespace service {

bool IsPostgresUri(std::string_view database) {
    return database.starts_with("postgresql://") || database.starts_with("postgres://");
}

std::string DatabaseForDisplay(std::string_view database) {
    std::string shown(database);
    if (!IsPostgresUri(database)) {
        return shown;
    }
    // scheme://[user[:password]@]host...: the user information ends at the last '@' before the
    // path, and its password follows its first ':'.
    const auto authority = shown.find("://") + 3;
    // Without a path or parameters the search gives npos, which is cut to the string's end.
    const auto authorityEnd = std::min(shown.find_first_of("/?#", authority), shown.size());
    const auto at = shown.rfind('@', authorityEnd);
    if (at != std::string::npos && at >= authority) {
        const auto colon = shown.find(':', authority);
        if (colon < at) {
            shown.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // A password given as a parameter is hidden as well.
    const std::string_view name = "password=";
    for (auto found = shown.find(name); found != std::string::npos; found = shown.find(name, found + 1)) {
        // Only a whole parameter name counts, so it must directly follow '?' or '&'.
        if (found == 0 || (shown[found - 1] != '?' && shown[found - 1] != '&')) {
            continue;
        }
        const auto valueAt = found + name.size();
        shown.replace(valueAt, std::min(shown.find('&', valueAt), shown.size()) - valueAt, "***");
    }
    return shown;
}

std::unique_ptr<Store> OpenStore(const std::string& database, const StoreOptions& options, std::string& error) {
    if (IsPostgresUri(database)) {
        return PgStore::Open(database, options.connections, options.logFormat, error);
    }
    // SQLite takes none of the options.
    return SqliteStore::Open(database, error);
}

} // namespace service
