/*
 * Opens the store over one connection that creates or upgrades the tables, then hands that same
 * connection to the first caller of Connect. Later callers get new ones that take the tables as
 * they are.
 */
#include "service/storage/postgres/PgStore.h"

#include "service/storage/postgres/PgStoreConnection.h"

#include <algorithm>

namespace service {

std::unique_ptr<PgStore> PgStore::Open(const std::string& uri, unsigned connections, LogFormat logFormat,
                                       std::string& error) {
    auto first = PgStoreConnection::Open(uri, PgStoreConnection::Tables::Prepare, error);
    if (!first) {
        return nullptr;
    }
    // At least 2, so that ReadingConnections, which is one less, never answers 0.
    return std::unique_ptr<PgStore>(new PgStore(uri, std::max(connections, 2u), logFormat, std::move(first)));
}

std::unique_ptr<StoreConnection> PgStore::Connect(std::string& error) {
    auto connection =
        first_ ? std::move(first_) : PgStoreConnection::Open(uri_, PgStoreConnection::Tables::AsTheyAre, error);
    if (!connection) {
        return nullptr;
    }
    return std::make_unique<PgStoreConnection>(uri_, std::move(connection), logFormat_);
}

} // namespace service
