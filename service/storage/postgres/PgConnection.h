#pragma once

#include "service/storage/postgres/PgParams.h"
#include "service/storage/postgres/PgResult.h"

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct pg_conn;

namespace service {

// A statement to prepare: its name, its text with $1, $2, ... and their type numbers.
struct PgStatementText {
    const char* name;
    const char* sql;
    std::vector<unsigned> types;
};

// One libpq connection in pipeline mode: statements are queued, then sent together and
// answered together in one exchange, so a batch of work costs one round trip rather than one
// per statement. Every wait on the server is bounded: a connection whose exchange does not end
// in time is given up (Broken) and must be replaced.
class PgConnection {
public:
    // Connects to `uri` (libpq's connection URI), waiting at most `timeout` unless the URI sets
    // connect_timeout itself. Nothing on failure, with the reason in `error`.
    static std::unique_ptr<PgConnection> Connect(const std::string& uri, std::chrono::seconds timeout,
                                                 std::string& error);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Runs one fixed statement without parameters before the pipeline is entered: its result
    // (binary values), or nothing with the reason in `error`.
    std::optional<PgResult> Execute(const char* sql, std::chrono::milliseconds timeout, std::string& error);
    // The same with parameters ($1, $2, ... of types the server infers).
    std::optional<PgResult> Execute(const char* sql, const PgParams& params, std::chrono::milliseconds timeout,
                                    std::string& error);
    // The same for several statements at once; their values are not read.
    bool ExecuteScript(const char* sql, std::chrono::milliseconds timeout, std::string& error);

    // Prepares the statements and enters pipeline mode: from then on only Queue and Exchange.
    bool Prepare(std::span<const PgStatementText> statements, std::chrono::milliseconds timeout, std::string& error);

    // Queues prepared statement number `statement` (in the order given to Prepare).
    void Queue(std::size_t statement, const PgParams& params = {});

    // Sends what is queued and reads one result per statement queued, in order. Nothing when
    // the connection failed or `timeout` passed; then it is broken.
    std::optional<std::vector<PgResult>> Exchange(std::chrono::milliseconds timeout);

    bool Broken() const { return broken_; }
    std::string Error() const;

private:
    explicit PgConnection(pg_conn* connection) : connection_(connection) {}
    bool Flush(std::chrono::steady_clock::time_point deadline);
    bool WaitReadable(std::chrono::steady_clock::time_point deadline);
    bool Fail();
    std::optional<PgResult> LastResult(std::chrono::steady_clock::time_point deadline, std::string& error);

    pg_conn* connection_ = nullptr;
    std::vector<std::string> names_;
    std::size_t queued_ = 0;
    bool sendFailed_ = false;
    bool broken_ = false;
};

} // namespace service
