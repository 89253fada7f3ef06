/*
 * Turns calls on the online board into jobs for the store's connections and hands each result back
 * through a callback, while Batch does the work inside the transaction. The asynchronous calls
 * queue a job and return; the blocking ones pass a Waiter's callback and sleep until it has run. A
 * download first tries to claim a key from the store's memory and is queued only when that cannot
 * be done. Pruning has no timer: downloads and saves set it off through the `now` they carry.
 */
#include "service/board/Highscores.h"

#include "service/board/HighscoreBatch.h"
#include "service/board/HighscoreJobs.h"

#include <future>

namespace service {
namespace {

// A board version that stopped being the board of now is kept this much longer, once no key
// names it: a download on another connection may have read it as the board of now just before,
// and be about to store a key naming it. Longer than any transaction, and than any difference
// between the clocks of services sharing a database.
constexpr UnixTime kRetiredVersionGrace = 600;

// A callback that hands its result to whoever waits for it.
template <typename Result> class Waiter {
public:
    // The callback must run exactly once: a second set_value throws, and without the first Get
    // waits forever.
    std::function<void(Result)> Done() {
        return [promise = promise_](Result result) { promise->set_value(std::move(result)); };
    }
    // Can be called once, since get() empties the future. Called on a storage thread it could wait
    // for a job that this very thread has to run.
    Result Get() { return answer_.get(); }

private:
    // Shared because std::function needs a copyable callable and a promise can only be moved. The
    // callback's own share also keeps the promise alive until set_value has returned, even if the
    // waiting thread has already dropped the Waiter.
    std::shared_ptr<std::promise<Result>> promise_ = std::make_shared<std::promise<Result>>();
    std::future<Result> answer_ = promise_->get_future();
};

} // namespace

Highscores::Highscores(std::unique_ptr<Store> store, const BoardRules& rules, StoreObserver* observer)
    : rules_(rules), observer_(observer), store_(std::move(store)),
      bursts_(rules.plausibility.burstSaves > 0 ? rules.plausibility.burstWindowSeconds : 0), // 0: counts nothing
      runner_(
          *store_,
          [this](StoreTransaction& transaction, std::span<StoreJob* const> jobs) {
              // A Batch lives for one transaction and holds only references; the version cache and
              // the burst counts outlast it here.
              return Batch(rules_, versions_, bursts_, transaction).Run(jobs);
          },
          observer) {}

Highscores::~Highscores() {
    // Must come before any member is destroyed: prunedAt_ is declared after runner_ and so goes
    // first, yet the callback of a queued pruning still writes to it.
    runner_.Stop();
}

std::unique_ptr<Highscores> Highscores::Start(std::unique_ptr<Store> store, const BoardRules& rules, std::string& error,
                                              StoreObserver* observer) {
    std::unique_ptr<Highscores> highscores(new Highscores(std::move(store), rules, observer));
    if (!highscores->runner_.Start(error)) {
        return nullptr;
    }
    Waiter<bool> filled;
    highscores->runner_.Submit(std::make_unique<FillJob>(filled.Done()));
    // Waits for the fill's commit, so no caller gets a board object before the default rows are
    // settled. On failure the unique_ptr's destructor stops the runner again.
    if (!filled.Get()) {
        error = "cannot fill the board of a new database";
        return nullptr;
    }
    return highscores;
}

// Of several threads bringing the same second, one wins the exchange and submits the job. With 100
// stored and two calls at 101, the loser's failed exchange reloads `last` as 101, and 101 > 101
// ends its loop. A `now` older than the stored time prunes nothing.
void Highscores::PruneBy(UnixTime now) {
    UnixTime last = prunedAt_.load();
    while (now > last) {
        if (prunedAt_.compare_exchange_weak(last, now)) {
            const PruneLimits limits{now - rules_.keyTtlSeconds, rules_.maxLiveKeys, now - kRetiredVersionGrace,
                                     now - rules_.saveRetentionSeconds, kKeptShownRows};
            // A pruning that failed is tried again with the next call.
            runner_.Submit(std::make_unique<PruneJob>(limits, [this, now, last](std::optional<PruneCount> pruned) {
                // The time is put back only if it is still this pruning's own; a later call that
                // has moved it on keeps its value.
                UnixTime expected = now;
                if (!pruned) {
                    prunedAt_.compare_exchange_strong(expected, last);
                } else if (pruned->ran && observer_ != nullptr) {
                    observer_->Pruned(*pruned);
                }
            }));
            return;
        }
    }
}

void Highscores::PingAsync(std::function<void(bool)> done) {
    runner_.Submit(std::make_unique<InspectJob>([](StoreTransaction& transaction) { return transaction.Ping(); },
                                                std::move(done)));
}

void Highscores::BoardAsync(BoardDone done) {
    runner_.Submit(std::make_unique<ReadBoardJob>(std::move(done)));
}

void Highscores::TrackedBoardAsync(TrackedBoardDone done) {
    runner_.Submit(std::make_unique<ReadTrackedBoardJob>(std::move(done)));
}

void Highscores::IssueListAsync(std::string client, UnixTime now, KeySource keys, IssueDone done) {
    PruneBy(now);
    // IssueAtOnce takes its arguments by reference and leaves `done` unrun when it returns false,
    // so they can still be moved into the job below.
    if (IssueAtOnce(client, now, keys, done)) {
        return;
    }
    runner_.Submit(std::make_unique<DownloadJob>(std::move(client), now, std::move(keys), std::move(done)));
}

bool Highscores::IssueAtOnce(const std::string& client, UnixTime now, const KeySource& keys, IssueDone& done) {
    auto* instant = store_->KeysInMemory();
    const auto version = instant != nullptr ? instant->Version() : std::nullopt;
    // The list comes from the cache by the version the store names; if either is missing, the
    // queued download has to read the database.
    auto board = version ? versions_.Find(*version) : nullptr;
    if (!board) {
        return false;
    }
    for (int attempt = 0; attempt < kKeyAttempts; ++attempt) {
        const auto key = keys();
        if (!key) {
            done(std::nullopt); // as in a batch: without a key the download fails
            return true;
        }
        bool recordDue = false;
        // Claims under the same version the list was looked up by, so the key is tied to exactly
        // the list handed out.
        switch (instant->Claim(KeyClaim{*key, now, now - rules_.keyTtlSeconds, client}, *version, recordDue)) {
        case InstantClaim::Issued:
            if (recordDue) {
                // Nobody waits for this job: the answer below goes out whether or not the key's
                // row gets written.
                runner_.Submit(std::make_unique<RecordKeysJob>());
            }
            done(IssuedList{*key, std::move(board)});
            return true;
        case InstantClaim::Taken:
            // Leaves only the switch; the loop then draws another key.
            break;
        case InstantClaim::Unavailable:
            return false;
        }
    }
    // All kKeyAttempts draws were taken, so the download goes through the queue instead.
    return false;
}

void Highscores::ApplySaveAsync(std::int32_t key, std::vector<net::ListEntry> upload, std::string client, UnixTime now,
                                SaveDone done) {
    PruneBy(now);
    runner_.Submit(std::make_unique<SaveJob>(key, std::move(upload), std::move(client), now, std::move(done)));
}

std::optional<ModerationOutcome> Highscores::Moderate(const ModerationRequest& request) {
    Waiter<std::optional<ModerationOutcome>> outcome;
    runner_.Submit(std::make_unique<ModerateJob>(request, outcome.Done()));
    return outcome.Get();
}

std::optional<ImportOutcome> Highscores::Import(std::vector<TrackedRow> rows, UnixTime now) {
    Waiter<std::optional<ImportOutcome>> outcome;
    runner_.Submit(std::make_unique<ImportJob>(std::move(rows), now, outcome.Done()));
    return outcome.Get();
}

std::optional<net::ListEntry> Highscores::RemoveRank(std::size_t rank, UnixTime now) {
    ModerationRequest request;
    request.action = ModerationAction::Remove;
    request.rank = rank;
    request.now = now;
    const auto outcome = Moderate(request);
    if (!outcome || !outcome->entry || outcome->entry->rows.empty()) {
        return std::nullopt;
    }
    return outcome->entry->rows.front().entry;
}

bool Highscores::Inspect(std::function<bool(StoreTransaction&)> read) {
    Waiter<bool> done;
    runner_.Submit(std::make_unique<InspectJob>(std::move(read), done.Done()));
    return done.Get();
}

template <typename Result>
std::optional<Result> Highscores::Read(std::function<std::optional<Result>(StoreTransaction&)> read) {
    std::optional<Result> result;
    // Capturing locals by reference works because Inspect blocks until the job is finished. Its
    // answer counts too: a read that filled `result` in a transaction that then failed still gives
    // nothing.
    if (!Inspect([&](StoreTransaction& transaction) {
            result = read(transaction);
            return result.has_value();
        })) {
        return std::nullopt;
    }
    return result;
}

std::optional<std::vector<ReviewRecord>> Highscores::Reviews(bool openOnly, std::size_t count) {
    return Read<std::vector<ReviewRecord>>(
        [&](StoreTransaction& transaction) { return transaction.Reviews(openOnly, count); });
}

std::optional<std::vector<TrackedRow>> Highscores::Rows(const RowFilter& filter) {
    return Read<std::vector<TrackedRow>>([&](StoreTransaction& transaction) { return transaction.Rows(filter); });
}

std::optional<std::vector<AuditEntry>> Highscores::AuditLog(std::size_t count) {
    return Read<std::vector<AuditEntry>>([&](StoreTransaction& transaction) { return transaction.AuditLog(count); });
}

std::optional<std::vector<SaveRecord>> Highscores::RecentSaves(std::size_t count) {
    return Read<std::vector<SaveRecord>>([&](StoreTransaction& transaction) { return transaction.RecentSaves(count); });
}

std::optional<BoardRows> Highscores::Board() {
    Waiter<std::optional<BoardRows>> board;
    BoardAsync(board.Done());
    return board.Get();
}

std::optional<std::vector<TrackedRow>> Highscores::TrackedBoard() {
    Waiter<std::optional<std::vector<TrackedRow>>> board;
    TrackedBoardAsync(board.Done());
    return board.Get();
}

std::optional<IssuedList> Highscores::IssueList(const std::string& client, UnixTime now, const KeySource& keys) {
    Waiter<std::optional<IssuedList>> issued;
    IssueListAsync(client, now, keys, issued.Done());
    return issued.Get();
}

SaveOutcome Highscores::ApplySave(std::int32_t key, std::span<const net::ListEntry> upload, const std::string& client,
                                  UnixTime now) {
    Waiter<SaveOutcome> saved;
    // The job owns its upload, so the caller's span is copied.
    ApplySaveAsync(key, std::vector<net::ListEntry>(upload.begin(), upload.end()), client, now, saved.Done());
    return saved.Get();
}

} // namespace service
