#pragma once

#include "ServiceTestSupport.h"

#include "service/storage/postgres/PgConnection.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace service::test {

// A PostgreSQL server of the test's own (see postgres-server.sh): started in a fresh folder,
// stopped and its folder removed on destruction, also when the test fails.
class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    bool Ok() const { return !folder_.empty(); }
    // The folder holding its socket.
    const std::string& Folder() const { return folder_; }

    bool Restart(); // stops it and starts it again on the same data
    bool Halt();    // stops it, keeping the data
    bool Crash();   // stops it as a crash would: what it had not written is lost
    bool Resume();  // starts it again after Halt

private:
    bool Script(const char* action);

    TempDir dir_; // holds the file the script writes the server's folder into
    std::string folder_;
};

// The socket folder of the server the tests share: the one the ctest fixture started, or one
// this test program starts for itself when run on its own. Empty when there is none.
std::string SharedPostgresFolder();

// A URI for `database` on the server whose socket is in `folder`.
std::string PostgresUri(const std::string& folder, const std::string& database);

// A fresh, empty database on a server, dropped on destruction.
class PostgresDatabase {
public:
    explicit PostgresDatabase(const std::string& folder = SharedPostgresFolder());
    ~PostgresDatabase();
    PostgresDatabase(const PostgresDatabase&) = delete;
    PostgresDatabase& operator=(const PostgresDatabase&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Uri() const { return uri_; }

    // As a person with psql would: runs statements in the database; the first column of the
    // first row as a number (-1 when there is none).
    bool Exec(const std::string& sql);
    std::int64_t Number(const std::string& sql);

private:
    std::string folder_;
    std::string name_;
    std::string uri_;
    bool ok_ = false;
    std::unique_ptr<PgConnection> connection_;
};

} // namespace service::test
