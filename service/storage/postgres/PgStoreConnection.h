#pragma once

#include "service/log/LogLine.h"
#include "service/storage/Store.h"
#include "service/storage/postgres/PgConnection.h"
#include "service/storage/postgres/PgStatements.h"

#include <chrono>
#include <memory>
#include <string>

namespace service {

// A connection of the PostgreSQL store. Each operation is one exchange with the server (the
// BEGIN of a transaction goes with its first one), however many keys or saves it carries.
//
// A connection that failed (the server restarted, the network dropped, an answer took too
// long) fails its transaction and is replaced at the next Begin; while the server cannot be
// reached, Begin tries again at most once a second and fails at once in between, so requests
// are answered with an error rather than kept waiting.
class PgStoreConnection final : public StoreConnection {
public:
    // Connects to `uri` and prepares the statements, with `tables` first: creating or
    // upgrading the tables (see PreparePgSchema). Nothing with the reason in `error`.
    enum class Tables { AsTheyAre, Prepare };
    static std::unique_ptr<PgConnection> Open(const std::string& uri, Tables tables, std::string& error);

    PgStoreConnection(std::string uri, std::unique_ptr<PgConnection> connection, LogFormat logFormat = LogFormat::Text);

    bool Begin(bool durable) override;
    bool Commit() override;
    void Rollback() override;
    bool Clashed() const override { return clashed_; }

    std::optional<StoredBoard> Board(bool hold) override;
    std::optional<std::vector<net::ListEntry>> VersionEntries(std::int64_t version) override;
    std::optional<std::vector<ClaimedKey>> ClaimKeys(std::span<const KeyClaim> claims) override;
    std::optional<std::vector<std::optional<LiveKeyRecord>>> FindKeys(std::span<const KeyLookup> lookups) override;
    std::optional<std::vector<std::int64_t>> RecordSaves(std::span<const NewSave> saves) override;
    std::optional<StoredBoard> ChangeBoard(const StoredBoard& before, const BoardChange& change, UnixTime now) override;
    std::optional<BoardRows> ShownRows(std::size_t count) override;
    std::optional<std::vector<TrackedRow>> Rows(const RowFilter& filter) override;
    std::optional<std::vector<std::size_t>> HeldRowCounts(std::span<const std::string> clients) override;
    std::optional<std::vector<ReviewRecord>> Reviews(bool openOnly, std::size_t count) override;
    bool DecideReviews(std::span<const std::int64_t> saveIds, ReviewDecision decision, UnixTime now) override;
    std::optional<std::int64_t> RecordAction(const AuditEntry& entry) override;
    std::optional<std::vector<AuditEntry>> AuditLog(std::size_t count) override;
    std::optional<std::vector<SaveRecord>> RecentSaves(std::size_t count) override;
    std::optional<PruneCount> Prune(const PruneLimits& limits) override;
    bool Ping() override;

private:
    void Queue(PgSql statement, const PgParams& params = {});
    // Sends what is queued; the results of the statements queued since the transaction's
    // opening ones, or nothing when one failed.
    std::optional<std::vector<PgResult>> Exchange();
    bool Reconnect();
    void Lost();

    const std::string uri_;
    const LogFormat logFormat_;
    std::unique_ptr<PgConnection> connection_;
    std::chrono::steady_clock::time_point nextAttempt_{};
    bool reported_ = false;   // the loss of the connection has been written to standard error
    std::size_t opening_ = 0; // statements queued by Begin, not sent yet
    bool clashed_ = false;
};

} // namespace service
