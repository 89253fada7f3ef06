#pragma once

#include "service/storage/Store.h"
#include "service/storage/sqlite/LiveKeys.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace service {

// A key handed out whose row is not written yet.
struct UnwrittenKey {
    std::int64_t id = 0;
    std::int32_t key = 0;
    UnixTime issuedAt = 0;
    std::int64_t version = 0;
    std::string client;
};

// The live keys of one SQLite file, shared by its connection and the threads that hand out keys
// from memory. Only one service uses the file, so the keys in memory are all there are: a key is
// handed out by adding it here, and its row follows with the connection's next transaction,
// which takes every unwritten key at its start (so a save finds a key handed out before it).
//
// Other processes (the moderation commands) may change the board in the file: the connection
// sees that at the start of each transaction. Keys are handed out from memory only for a short
// while after a transaction looked, so a download never hands out a board older than that.
class KeyBook final : public InstantKeys {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kTrustedFor{100};

    explicit KeyBook(std::chrono::steady_clock::duration trustedFor = kTrustedFor, Clock clock = {});

    // InstantKeys, for any thread.
    std::optional<std::int64_t> Version() const override;
    InstantClaim Claim(const KeyClaim& claim, std::int64_t version, bool& recordDue) override;

    // The rest is for the connection's thread.

    // Puts the keys read from the file in place (ids below `nextId`), with the keys handed out
    // and not written yet beside them.
    void Load(LiveKeys fileKeys, std::int64_t nextId);
    bool Loaded() const;
    // The transaction failed: the keys it wrote are unwritten again, the keys in memory may hold
    // what it undid, and nothing is handed out from memory until the next Load.
    void Unload();

    // Takes every unwritten key for the transaction now open to write; they count as written
    // once Committed() is called.
    std::vector<UnwrittenKey> TakeUnwritten();
    // The open transaction committed: its board, `version`, is the board of now as the file held
    // it when the transaction began at `checkedAt`.
    void Committed(std::int64_t version, std::chrono::steady_clock::time_point checkedAt);
    std::chrono::steady_clock::time_point Now() const;

    // Hands out `claim` inside the connection's open transaction, naming `version` (which may
    // be made by that transaction): nothing when a live key holds the number or the keys are not
    // loaded; else the key, unwritten until TakeUnwritten().
    std::optional<std::int64_t> ClaimWithin(const KeyClaim& claim, std::int64_t version);

    // Nothing is handed out from memory any more; the keys still unwritten, to write last.
    std::vector<UnwrittenKey> Close();

    // What the connection asks of the keys in memory (see LiveKeys).
    std::optional<LiveKey> Find(std::int32_t key) const;
    bool Names(std::int64_t version) const;
    // Forgets keys issued before `cutoff` and the oldest beyond `count`; the row id below which
    // no key is live any more (every id when none is), and the keys left.
    std::pair<std::int64_t, std::size_t> Forget(UnixTime cutoff, std::size_t count);
    std::vector<std::int64_t> TakeReleasedVersions();

private:
    // The board of now while keys may be handed out from memory; with mutex_ held.
    std::optional<std::int64_t> TrustedVersion() const;
    std::optional<std::int64_t> Add(const KeyClaim& claim, std::int64_t version);

    const std::chrono::steady_clock::duration trustedFor_;
    const Clock clock_;
    mutable std::mutex mutex_;
    LiveKeys keys_;
    bool loaded_ = false;
    bool closed_ = false;
    std::int64_t nextId_ = 1;
    std::int64_t version_ = 0; // the board of now as last committed; 0: none yet
    std::chrono::steady_clock::time_point checkedAt_{};
    std::vector<UnwrittenKey> unwritten_; // handed out, for the next transaction
    std::vector<UnwrittenKey> writing_;   // taken by the open transaction
};

} // namespace service
