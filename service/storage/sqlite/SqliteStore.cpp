/*
 * Opens the file's single connection up front and hands it out once; a second Connect finds the
 * pointer empty and reports an error.
 */
#include "service/storage/sqlite/SqliteStore.h"

namespace service {

std::unique_ptr<SqliteStore> SqliteStore::Open(const std::string& path, std::string& error,
                                               std::chrono::steady_clock::duration trustedFor) {
    auto connection = SqliteConnection::Open(path, error, trustedFor);
    if (!connection) {
        return nullptr;
    }
    return std::unique_ptr<SqliteStore>(new SqliteStore(std::move(connection)));
}

std::unique_ptr<StoreConnection> SqliteStore::Connect(std::string& error) {
    if (!connection_) {
        error = "the SQLite file's connection is in use";
        return nullptr;
    }
    // keys_ holds its own share of the key book, so KeysInMemory still works afterwards.
    return std::move(connection_);
}

} // namespace service
