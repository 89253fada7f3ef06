#pragma once

#include "service/storage/Store.h"
#include "service/storage/sqlite/SqliteConnection.h"

#include <chrono>
#include <memory>
#include <string>

namespace service {

// The board in one SQLite file, worked on through one connection: SQLite takes one writer at a
// time anyway, and that connection keeps the live keys in memory, so only one service may use
// a file, and keys are handed out from memory (see KeyBook). The moderation commands open a
// store of their own beside it.
class SqliteStore final : public Store {
public:
    // Opens or creates the file (see SqliteConnection::Open).
    static std::unique_ptr<SqliteStore> Open(const std::string& path, std::string& error,
                                             std::chrono::steady_clock::duration trustedFor = KeyBook::kTrustedFor);

    unsigned ReadingConnections() const override { return 0; }

    // The file's connection: once only.
    std::unique_ptr<StoreConnection> Connect(std::string& error) override;

    InstantKeys* KeysInMemory() override { return keys_.get(); }

private:
    explicit SqliteStore(std::unique_ptr<SqliteConnection> connection)
        : keys_(connection->Keys()), connection_(std::move(connection)) {}

    std::shared_ptr<KeyBook> keys_;
    std::unique_ptr<SqliteConnection> connection_;
};

} // namespace service
