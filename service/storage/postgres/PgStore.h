#pragma once

#include "service/log/LogLine.h"
#include "service/storage/Store.h"
#include "service/storage/postgres/PgConnection.h"

#include <memory>
#include <string>

namespace service {

// The board in a PostgreSQL database, which several services may share. Every fact lives in
// the database: live keys in a table whose unique index keeps numbers unique across services,
// each key's save allowance in its row, and the board behind a row every change holds
// (SELECT ... FOR UPDATE), so saves from all services merge one transaction after the other.
// One connection makes those changes, in batches; the others hand out keys and read.
class PgStore final : public Store {
public:
    // Connects to `uri`, creates or upgrades the tables (see PreparePgSchema); `connections`
    // (at least 2) are what the service will work on; a lost and regained connection is said on
    // standard error in `logFormat`. Nothing with the reason in `error`.
    static std::unique_ptr<PgStore> Open(const std::string& uri, unsigned connections, LogFormat logFormat,
                                         std::string& error);

    unsigned ReadingConnections() const override { return connections_ - 1; }
    std::unique_ptr<StoreConnection> Connect(std::string& error) override;

private:
    PgStore(std::string uri, unsigned connections, LogFormat logFormat, std::unique_ptr<PgConnection> first)
        : uri_(std::move(uri)), connections_(connections), logFormat_(logFormat), first_(std::move(first)) {}

    const std::string uri_;
    const unsigned connections_;
    const LogFormat logFormat_;
    std::unique_ptr<PgConnection> first_; // the one that prepared the tables, until it is handed out
};

} // namespace service
