#pragma once

// The jobs Highscores hands its store's connections: one per call, each answered through its
// callback once the transaction it ran in has ended.
#include "service/board/Highscores.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace service {

enum class JobKind { Download, RecordKeys, Save, Moderate, Fill, Import, ReadBoard, ReadTrackedBoard, Inspect, Prune };

// A fresh key number is drawn again when a live key holds the one drawn: with 32-bit numbers
// this many draws all taken means the key source is broken, not unlucky.
constexpr int kKeyAttempts = 16;

class HighscoreJob : public StoreJob {
public:
    explicit HighscoreJob(JobKind kind) : kind_(kind) {}
    JobKind Kind() const { return kind_; }

    // Whatever changes the board runs where the board is held; the rest where it is only read.
    StoreLane Lane() const override {
        return kind_ == JobKind::Save || kind_ == JobKind::Moderate || kind_ == JobKind::Fill ||
                       kind_ == JobKind::Import || kind_ == JobKind::Prune
                   ? StoreLane::Board
                   : StoreLane::Reading;
    }
    // A lost key only turns an upload away; a lost save or decision would be a lie told.
    bool Durable() const override {
        return kind_ == JobKind::Save || kind_ == JobKind::Moderate || kind_ == JobKind::Fill ||
               kind_ == JobKind::Import;
    }
    // A moderation reads rows below the board that the saves of its batch would not have written yet.
    // An import checks the database holds nothing of its own, which no other job may change meanwhile.
    bool Alone() const override {
        return kind_ == JobKind::Prune || kind_ == JobKind::Moderate || kind_ == JobKind::Import;
    }

private:
    JobKind kind_;
};

// A job whose result is handed on when its transaction committed, and the empty result (the
// failure) when it did not.
template <typename Result> class AnsweredJob : public HighscoreJob {
public:
    AnsweredJob(JobKind kind, std::function<void(Result)> done) : HighscoreJob(kind), done_(std::move(done)) {}
    void Finish(bool committed) override {
        if (done_) {
            done_(committed ? std::move(result) : Result{});
        }
    }

    Result result{};

private:
    std::function<void(Result)> done_;
};

struct DownloadJob final : AnsweredJob<std::optional<IssuedList>> {
    DownloadJob(std::string client, UnixTime now, KeySource keys, IssueDone done)
        : AnsweredJob(JobKind::Download, std::move(done)), client(std::move(client)), now(now), keys(std::move(keys)) {}
    std::string client;
    UnixTime now;
    KeySource keys;
};

// Runs a transaction for keys handed out from memory: the store writes them as it begins.
struct RecordKeysJob final : HighscoreJob {
    RecordKeysJob() : HighscoreJob(JobKind::RecordKeys) {}
    bool CanWait() const override { return true; }
    void Finish(bool) override {} // on failure they wait for the next transaction
};

struct SaveJob final : AnsweredJob<SaveOutcome> {
    SaveJob(std::int32_t key, std::vector<net::ListEntry> upload, std::string client, UnixTime now, SaveDone done)
        : AnsweredJob(JobKind::Save, std::move(done)), key(key), upload(std::move(upload)), client(std::move(client)),
          now(now) {}
    std::int32_t key;
    std::vector<net::ListEntry> upload;
    std::string client;
    UnixTime now;
};

struct ModerateJob final : AnsweredJob<std::optional<ModerationOutcome>> {
    ModerateJob(ModerationRequest request, std::function<void(std::optional<ModerationOutcome>)> done)
        : AnsweredJob(JobKind::Moderate, std::move(done)), request(std::move(request)) {}
    ModerationRequest request;
};

// Reads what moderation lists: `read` runs in the transaction and fills its own result.
struct InspectJob final : AnsweredJob<bool> {
    InspectJob(std::function<bool(StoreTransaction&)> read, std::function<void(bool)> done)
        : AnsweredJob(JobKind::Inspect, std::move(done)), read(std::move(read)) {}
    std::function<bool(StoreTransaction&)> read;
};

// Fills the board of a new database with the default rows.
struct FillJob final : AnsweredJob<bool> {
    explicit FillJob(std::function<void(bool)> done) : AnsweredJob(JobKind::Fill, std::move(done)) {}
};

// Loads an exported board into an empty database (see Highscores::Import).
struct ImportJob final : AnsweredJob<std::optional<ImportOutcome>> {
    ImportJob(std::vector<TrackedRow> rows, UnixTime now, std::function<void(std::optional<ImportOutcome>)> done)
        : AnsweredJob(JobKind::Import, std::move(done)), rows(std::move(rows)), now(now) {}
    std::vector<TrackedRow> rows;
    UnixTime now;
};

struct ReadBoardJob final : AnsweredJob<std::optional<BoardRows>> {
    explicit ReadBoardJob(BoardDone done) : AnsweredJob(JobKind::ReadBoard, std::move(done)) {}
};

// The board with each row as stored: when it arrived, and from which save.
struct ReadTrackedBoardJob final : AnsweredJob<std::optional<std::vector<TrackedRow>>> {
    explicit ReadTrackedBoardJob(TrackedBoardDone done) : AnsweredJob(JobKind::ReadTrackedBoard, std::move(done)) {}
};

struct PruneJob final : AnsweredJob<std::optional<PruneCount>> {
    PruneJob(PruneLimits limits, std::function<void(std::optional<PruneCount>)> done)
        : AnsweredJob(JobKind::Prune, std::move(done)), limits(limits) {}
    PruneLimits limits;
};

} // namespace service
