/*
 * Drives libpq against deadlines: once connected, a request is sent, flushed and read with poll
 * doing the waiting. A connection is made by Connect, may run Execute and ExecuteScript, and then
 * goes through Prepare, which turns on pipeline mode; after that, rounds of Queue calls are each
 * closed by one Exchange. queued_ and sendFailed_ carry what happened in Queue over to that
 * Exchange. broken_ is never cleared once set, so a failed connection stays failed.
 */
#include "service/storage/postgres/PgConnection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>

namespace service {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left gives 1 and not a 0 that would make poll give up before the deadline.
// A deadline already past gives 0, since a negative timeout would make poll wait without end. The
// cap keeps a single wait to 60 seconds, whatever the timeout.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

} // namespace

std::unique_ptr<PgConnection> PgConnection::Connect(const std::string& uri, std::chrono::seconds timeout,
                                                    std::string& error) {
    // Later values win: what the URI says overrides the defaults before it.
    const std::string seconds = std::to_string(timeout.count());
    // Two parallel arrays, each ended by a null pointer. The final argument 1 of the call makes
    // libpq expand dbname as a connection string, which is how the URI gets in.
    const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {seconds.c_str(), "highscore-service", uri.c_str(), nullptr};
    pg_conn* connection = PQconnectdbParams(keywords, values, 1);
    // A failed attempt still returns an object that PQfinish must free, and its message has to be
    // copied before that. A null pointer means libpq could not allocate one.
    if (connection == nullptr || PQstatus(connection) != CONNECTION_OK) {
        error = connection != nullptr ? Trimmed(PQerrorMessage(connection)) : "out of memory";
        PQfinish(connection);
        return nullptr;
    }
    // In nonblocking mode a send may leave data in libpq's buffer instead of waiting for the
    // socket, so each send in this class is followed by Flush.
    if (PQsetnonblocking(connection, 1) != 0) {
        error = Trimmed(PQerrorMessage(connection));
        PQfinish(connection);
        return nullptr;
    }
    return std::unique_ptr<PgConnection>(new PgConnection(connection));
}

PgConnection::~PgConnection() {
    PQfinish(connection_);
}

std::string PgConnection::Error() const {
    return Trimmed(PQerrorMessage(connection_));
}

// Returns false so that a caller can mark the connection broken and report failure in one
// expression.
bool PgConnection::Fail() {
    broken_ = true;
    return false;
}

bool PgConnection::Flush(Clock::time_point deadline) {
    while (true) {
        // PQflush gives 0 when all is sent, 1 while data remains and -1 on an error.
        const int flushed = PQflush(connection_);
        if (flushed == 0) {
            return true;
        }
        if (flushed < 0) {
            return Fail();
        }
        // While our side is full the server may be waiting for us to read: read meanwhile.
        pollfd wait{PQsocket(connection_), POLLIN | POLLOUT, 0};
        if (::poll(&wait, 1, MillisecondsLeft(deadline)) <= 0) {
            return Fail();
        }
        if ((wait.revents & POLLIN) != 0 && PQconsumeInput(connection_) == 0) {
            return Fail();
        }
    }
}

// True means that some bytes came in, not that a result is complete: callers ask PQisBusy again
// and come back here if need be.
bool PgConnection::WaitReadable(Clock::time_point deadline) {
    pollfd wait{PQsocket(connection_), POLLIN, 0};
    if (::poll(&wait, 1, MillisecondsLeft(deadline)) <= 0) {
        return Fail();
    }
    return PQconsumeInput(connection_) != 0 || Fail();
}

std::optional<PgResult> PgConnection::Execute(const char* sql, std::chrono::milliseconds timeout, std::string& error) {
    const auto deadline = Clock::now() + timeout;
    // The last argument asks for binary values, the format PgResult::Integer decodes.
    if (PQsendQueryParams(connection_, sql, 0, nullptr, nullptr, nullptr, nullptr, 1) == 0 || !Flush(deadline)) {
        error = Error();
        return std::nullopt;
    }
    return LastResult(deadline, error);
}

std::optional<PgResult> PgConnection::Execute(const char* sql, const PgParams& params,
                                              std::chrono::milliseconds timeout, std::string& error) {
    const auto deadline = Clock::now() + timeout;
    // Holds the pointers into `params` for as long as the send call reads them.
    const auto values = params.Values();
    if (PQsendQueryParams(connection_, sql, params.Count(), nullptr, values.data(), params.Lengths(), params.Formats(),
                          1) == 0 ||
        !Flush(deadline)) {
        error = Error();
        return std::nullopt;
    }
    return LastResult(deadline, error);
}

bool PgConnection::ExecuteScript(const char* sql, std::chrono::milliseconds timeout, std::string& error) {
    const auto deadline = Clock::now() + timeout;
    // PQsendQuery takes several statements in one string, which PQsendQueryParams does not.
    if (PQsendQuery(connection_, sql) == 0 || !Flush(deadline)) {
        error = Error();
        return false;
    }
    return LastResult(deadline, error).has_value();
}

// Reads until libpq returns null, which ends the command; the connection would refuse a new one
// before that. For three statements of which the second fails, `last` goes from the first result
// to the failure, and the failure's message is returned.
std::optional<PgResult> PgConnection::LastResult(Clock::time_point deadline, std::string& error) {
    std::optional<PgResult> last;
    while (true) {
        // While PQisBusy is 0, PQgetResult returns without blocking, so all waiting stays in
        // WaitReadable under the deadline.
        while (PQisBusy(connection_) == 0) {
            pg_result* result = PQgetResult(connection_);
            if (result == nullptr) {
                if (!last || !last->Ok()) {
                    error = last ? last->Message() : "no result";
                    return std::nullopt;
                }
                return last;
            }
            // After a failed statement the rest are not run; keep the failure.
            if (!last || last->Ok()) {
                last.emplace(result);
            } else {
                PQclear(result);
            }
        }
        if (!WaitReadable(deadline)) {
            // WaitReadable fails both on a timeout and on a lost connection; the clock tells which
            // message fits.
            error = Clock::now() >= deadline ? "no answer from the database in time" : Error();
            return std::nullopt;
        }
    }
}

bool PgConnection::Prepare(std::span<const PgStatementText> statements, std::chrono::milliseconds timeout,
                           std::string& error) {
    if (PQenterPipelineMode(connection_) == 0) {
        error = Error();
        return false;
    }
    for (const auto& statement : statements) {
        // Kept in the order given, as Queue finds a statement by its position here.
        names_.emplace_back(statement.name);
        std::vector<Oid> types(statement.types.begin(), statement.types.end());
        if (PQsendPrepare(connection_, statement.name, statement.sql, static_cast<int>(types.size()), types.data()) ==
            0) {
            error = Error();
            return Fail();
        }
        ++queued_;
    }
    const auto results = Exchange(timeout);
    if (!results) {
        error = Error();
        return false;
    }
    // After a failure the server skips the statements up to the sync point, so the first result
    // that is not Ok names the real cause.
    for (std::size_t i = 0; i < results->size(); ++i) {
        if (!(*results)[i].Ok()) {
            error = std::string("cannot prepare ") + statements[i].name + ": " + (*results)[i].Message();
            return false;
        }
    }
    return true;
}

// Reports nothing itself: a number out of range or a failed send is remembered in sendFailed_, and
// the next Exchange returns nothing for the whole batch.
void PgConnection::Queue(std::size_t statement, const PgParams& params) {
    const auto values = params.Values();
    if (statement >= names_.size() || PQsendQueryPrepared(connection_, names_[statement].c_str(), params.Count(),
                                                          values.data(), params.Lengths(), params.Formats(), 1) == 0) {
        sendFailed_ = true;
    }
    ++queued_;
}

std::optional<std::vector<PgResult>> PgConnection::Exchange(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Taken and reset before anything can fail, so the next batch counts from zero.
    const std::size_t expected = queued_;
    queued_ = 0;
    if (sendFailed_ || broken_ || PQpipelineSync(connection_) == 0 || !Flush(deadline)) {
        sendFailed_ = false;
        Fail();
        return std::nullopt;
    }
    std::vector<PgResult> results;
    results.reserve(expected);
    bool ended = false; // the last result ended a statement's results
    while (true) {
        // Two queued statements arrive as result, null, result, null, sync. Each null sets `ended`
        // and the next result clears it, so only a lost connection shows two nulls in a row.
        while (PQisBusy(connection_) == 0) {
            pg_result* result = PQgetResult(connection_);
            if (result == nullptr) {
                // The end of one statement's results; twice in a row, nothing more is coming
                // (the connection was lost before the sync point).
                if (ended) {
                    Fail();
                    return std::nullopt;
                }
                ended = true;
                continue;
            }
            ended = false;
            if (PQresultStatus(result) == PGRES_PIPELINE_SYNC) {
                PQclear(result);
                // Callers match results to statements by position, so a wrong count makes the
                // connection unusable. A statement that failed still has its place here; its Ok()
                // is false.
                if (results.size() != expected) {
                    Fail();
                    return std::nullopt;
                }
                return results;
            }
            results.emplace_back(result);
        }
        if (PQstatus(connection_) == CONNECTION_BAD || !WaitReadable(deadline)) {
            Fail();
            return std::nullopt;
        }
    }
}

} // namespace service
