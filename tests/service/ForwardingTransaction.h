/*
 * Lets a test put its own code between the service and its storage. WrappingStore asks the real
 * store for a connection, hands it to the test's wrap function and returns the result, so storage
 * calls travel through the wrapper to the connection it owns. A wrapper derives from the
 * forwarding class and reaches the wrapped connection through Inner(). The failing connection can
 * take the inner place where no database is wanted. Ownership runs one way through unique_ptr,
 * from store to inner store and from wrapper to inner connection.
 */
#pragma once

// A connection that passes every call on to another: tests that watch or change a few calls
// derive from it and override only those, so a change of the storage interface is made here once.
#include "service/storage/Store.h"

#include <functional>
#include <memory>
#include <utility>

namespace service::test {

// Holds no state but the connection it owns and dereferences it without a check, so the
// constructor must be given a non-null one. An override in a derived class sees the calls made
// through the wrapper; a call the inner connection makes to one of its own methods stays inside
// it.
class ForwardingConnection : public StoreConnection {
public:
    explicit ForwardingConnection(std::unique_ptr<StoreConnection> inner) : inner_(std::move(inner)) {}

    // An override of Begin, Commit or Rollback that leaves out the call on Inner() changes only
    // what the caller is told: the inner connection never hears of it.
    bool Begin(bool durable) override { return inner_->Begin(durable); }
    bool Commit() override { return inner_->Commit(); }
    void Rollback() override { inner_->Rollback(); }
    bool Clashed() const override { return inner_->Clashed(); }

    // The optional goes back untouched here and in the methods below, so the caller can still tell
    // a failure (nullopt) from an answer that holds no rows.
    std::optional<StoredBoard> Board(bool hold) override { return inner_->Board(hold); }
    std::optional<std::vector<net::ListEntry>> VersionEntries(std::int64_t version) override {
        return inner_->VersionEntries(version);
    }
    std::optional<std::vector<ClaimedKey>> ClaimKeys(std::span<const KeyClaim> claims) override {
        return inner_->ClaimKeys(claims);
    }
    std::optional<std::vector<std::optional<LiveKeyRecord>>> FindKeys(std::span<const KeyLookup> lookups) override {
        return inner_->FindKeys(lookups);
    }
    std::optional<std::vector<std::int64_t>> RecordSaves(std::span<const NewSave> saves) override {
        return inner_->RecordSaves(saves);
    }
    std::optional<StoredBoard> ChangeBoard(const StoredBoard& before, const BoardChange& change,
                                           UnixTime now) override {
        return inner_->ChangeBoard(before, change, now);
    }
    std::optional<BoardRows> ShownRows(std::size_t count) override { return inner_->ShownRows(count); }
    std::optional<std::vector<TrackedRow>> Rows(const RowFilter& filter) override { return inner_->Rows(filter); }
    std::optional<std::vector<std::size_t>> HeldRowCounts(std::span<const std::string> clients) override {
        return inner_->HeldRowCounts(clients);
    }
    std::optional<std::vector<ReviewRecord>> Reviews(bool openOnly, std::size_t count) override {
        return inner_->Reviews(openOnly, count);
    }
    bool DecideReviews(std::span<const std::int64_t> saveIds, ReviewDecision decision, UnixTime now) override {
        return inner_->DecideReviews(saveIds, decision, now);
    }
    std::optional<std::int64_t> RecordAction(const AuditEntry& entry) override { return inner_->RecordAction(entry); }
    std::optional<std::vector<AuditEntry>> AuditLog(std::size_t count) override { return inner_->AuditLog(count); }
    std::optional<std::vector<SaveRecord>> RecentSaves(std::size_t count) override {
        return inner_->RecentSaves(count);
    }
    std::optional<PruneCount> Prune(const PruneLimits& limits) override { return inner_->Prune(limits); }
    bool Ping() override { return inner_->Ping(); }

protected:
    // The reference is valid as long as this wrapper lives; ownership stays here.
    StoreConnection& Inner() { return *inner_; }

private:
    std::unique_ptr<StoreConnection> inner_;
};

// A connection whose every operation fails and whose transactions open and commit: the inner
// connection of a test that only watches transactions and never asks for data.
class FailingConnection final : public StoreConnection {
public:
    // Succeeds so that the code under test gets past the opening of the transaction and meets the
    // failure at its first data call.
    bool Begin(bool) override { return true; }
    bool Commit() override { return true; }
    void Rollback() override {}
    // A caller that asks why an operation failed is told that it was not a clash.
    bool Clashed() const override { return false; }

    std::optional<StoredBoard> Board(bool) override { return std::nullopt; }
    std::optional<std::vector<net::ListEntry>> VersionEntries(std::int64_t) override { return std::nullopt; }
    std::optional<std::vector<ClaimedKey>> ClaimKeys(std::span<const KeyClaim>) override { return std::nullopt; }
    // The outer optional is the empty one: the whole lookup failed, which differs from a list
    // whose elements are empty.
    std::optional<std::vector<std::optional<LiveKeyRecord>>> FindKeys(std::span<const KeyLookup>) override {
        return std::nullopt;
    }
    std::optional<std::vector<std::int64_t>> RecordSaves(std::span<const NewSave>) override { return std::nullopt; }
    std::optional<StoredBoard> ChangeBoard(const StoredBoard&, const BoardChange&, UnixTime) override {
        return std::nullopt;
    }
    std::optional<BoardRows> ShownRows(std::size_t) override { return std::nullopt; }
    std::optional<std::vector<TrackedRow>> Rows(const RowFilter&) override { return std::nullopt; }
    std::optional<std::vector<std::size_t>> HeldRowCounts(std::span<const std::string>) override {
        return std::nullopt;
    }
    std::optional<std::vector<ReviewRecord>> Reviews(bool, std::size_t) override { return std::nullopt; }
    bool DecideReviews(std::span<const std::int64_t>, ReviewDecision, UnixTime) override { return false; }
    std::optional<std::int64_t> RecordAction(const AuditEntry&) override { return std::nullopt; }
    std::optional<std::vector<AuditEntry>> AuditLog(std::size_t) override { return std::nullopt; }
    std::optional<std::vector<SaveRecord>> RecentSaves(std::size_t) override { return std::nullopt; }
    std::optional<PruneCount> Prune(const PruneLimits&) override { return std::nullopt; }
    bool Ping() override { return false; }
};

// A store whose connections are each wrapped by `wrap` (one deriving from ForwardingConnection);
// the rest passes on to the real store.
class WrappingStore final : public Store {
public:
    using Wrap = std::function<std::unique_ptr<StoreConnection>(std::unique_ptr<StoreConnection>)>;

    // `keysInMemory` false: downloads go through the connections even where the real store
    // hands out keys from memory.
    WrappingStore(std::unique_ptr<Store> inner, Wrap wrap, bool keysInMemory = true)
        : inner_(std::move(inner)), wrap_(std::move(wrap)), keysInMemory_(keysInMemory) {}

    unsigned ReadingConnections() const override { return inner_->ReadingConnections(); }
    // A failed connect returns null without calling wrap_, and error keeps what the inner store
    // wrote. On success wrap_ takes ownership and its result is handed out as it is. wrap_ must
    // hold a callable, since an empty std::function throws std::bad_function_call.
    std::unique_ptr<StoreConnection> Connect(std::string& error) override {
        auto connection = inner_->Connect(error);
        return connection ? wrap_(std::move(connection)) : nullptr;
    }
    // Keys taken from memory would bypass the wrapped connections, and a test's overrides would
    // not see those downloads. The pointer belongs to the inner store and must not outlive it.
    InstantKeys* KeysInMemory() override { return keysInMemory_ ? inner_->KeysInMemory() : nullptr; }

private:
    std::unique_ptr<Store> inner_;
    Wrap wrap_;
    bool keysInMemory_;
};

} // namespace service::test
