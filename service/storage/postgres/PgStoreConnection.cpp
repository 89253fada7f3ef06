/*
 * Keeps one PostgreSQL connection usable across transactions. Begin queues the opening statements
 * without sending them, operations queue theirs, and Exchange sends them all and hands back the
 * results that are not Begin's. An exchange without an answer drops the connection in Lost, and
 * the next Begin makes a new one through Reconnect, which shares reported_ with Lost so that an
 * outage is logged once.
 */
#include "service/storage/postgres/PgStoreConnection.h"

#include "service/storage/postgres/PgSchema.h"

namespace service {
namespace {

constexpr std::chrono::seconds kConnectTimeout{5};
// However long the board is held by others, an answer within this is expected.
constexpr std::chrono::seconds kExchangeTimeout{10};
constexpr std::chrono::seconds kReconnectPause{1};

} // namespace

std::unique_ptr<PgConnection> PgStoreConnection::Open(const std::string& uri, Tables tables, std::string& error) {
    auto connection = PgConnection::Connect(uri, kConnectTimeout, error);
    // The tables come first, since the server checks a statement against them when it is prepared.
    if (!connection || (tables == Tables::Prepare && !PreparePgSchema(*connection, error)) ||
        !connection->Prepare(PgStatementTexts(), kExchangeTimeout, error)) {
        return nullptr;
    }
    return connection;
}

PgStoreConnection::PgStoreConnection(std::string uri, std::unique_ptr<PgConnection> connection, LogFormat logFormat)
    : uri_(std::move(uri)), logFormat_(logFormat), connection_(std::move(connection)) {}

void PgStoreConnection::Lost() {
    if (!reported_ && connection_) {
        // Read before the reset below destroys the connection that holds the text.
        const auto why = connection_->Error();
        WriteLog(logFormat_,
                 LogEvent(LogLevel::Error, "database-lost", "database connection lost (" + why + "); connecting again",
                          {{"error", why}}, false));
        reported_ = true;
    }
    connection_.reset();
}

bool PgStoreConnection::Reconnect() {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextAttempt_) {
        return false;
    }
    std::string error;
    connection_ = Open(uri_, Tables::AsTheyAre, error);
    if (!connection_) {
        nextAttempt_ = now + kReconnectPause;
        if (!reported_) {
            WriteLog(logFormat_,
                     LogEvent(LogLevel::Error, "database-unreachable",
                              "cannot reach the database (" + error + "); trying again", {{"error", error}}, false));
            reported_ = true;
        }
        return false;
    }
    if (reported_) {
        WriteLog(logFormat_, LogEvent(LogLevel::Info, "database-back", "database connection back", {}, false));
        reported_ = false;
    }
    return true;
}

// Needs a connection. Only Begin, Commit and Rollback cope without one, so after a failed exchange
// no other operation may follow before the next Begin.
void PgStoreConnection::Queue(PgSql statement, const PgParams& params) {
    connection_->Queue(Index(statement), params);
}

std::optional<std::vector<PgResult>> PgStoreConnection::Exchange() {
    // Zeroed before sending, so a later exchange of the same transaction drops none of its own
    // results.
    const std::size_t opening = opening_;
    opening_ = 0;
    auto results = connection_->Exchange(kExchangeTimeout);
    if (!results) {
        Lost();
        return std::nullopt;
    }
    for (const auto& result : *results) {
        if (!result.Ok()) {
            // Class 40: a deadlock or a serialization failure, which another try may not meet.
            clashed_ = result.SqlState().starts_with("40");
            return std::nullopt;
        }
    }
    // After Begin(false) and Board(true) there are 4 results, and the first 2, of BEGIN and
    // set_config, go.
    results->erase(results->begin(), results->begin() + static_cast<std::ptrdiff_t>(opening));
    return results;
}

bool PgStoreConnection::Begin(bool durable) {
    clashed_ = false;
    if (!connection_ && !Reconnect()) {
        return false;
    }
    Queue(PgSql::Begin);
    if (!durable) {
        Queue(PgSql::NoWaitForDisk);
    }
    opening_ = durable ? 1 : 2;
    return true;
}

bool PgStoreConnection::Commit() {
    if (!connection_) {
        return false;
    }
    Queue(PgSql::Commit);
    return Exchange().has_value();
}

void PgStoreConnection::Rollback() {
    if (!connection_) {
        return;
    }
    // Whatever is still queued goes first; then the transaction, failed or not, ends.
    Queue(PgSql::Rollback);
    opening_ = 0;
    // Sent past the member Exchange, so a failed result is ignored here and clashed_ keeps its
    // value for Clashed to answer after the rollback.
    if (!connection_->Exchange(kExchangeTimeout)) {
        Lost();
    }
}

} // namespace service
