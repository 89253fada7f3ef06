#pragma once

// The jobs Highscores hands its store's connections: one per call, each answered through its
// callback once the transaction it ran in has ended.
#include "service/board/Highscores.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace service {

enum class JobKind { Download, Save, Remove, Fill, ReadBoard, ReadSaves, Prune };

class HighscoreJob : public StoreJob {
public:
    explicit HighscoreJob(JobKind kind) : kind_(kind) {}
    JobKind Kind() const { return kind_; }

    // Whatever changes the board runs where the board is held; the rest where it is only read.
    StoreLane Lane() const override {
        return kind_ == JobKind::Save || kind_ == JobKind::Remove || kind_ == JobKind::Fill || kind_ == JobKind::Prune
                   ? StoreLane::Board
                   : StoreLane::Reading;
    }
    // A lost key only turns an upload away; a lost save or removal would be a lie told.
    bool Durable() const override {
        return kind_ == JobKind::Save || kind_ == JobKind::Remove || kind_ == JobKind::Fill;
    }
    bool Alone() const override { return kind_ == JobKind::Prune; }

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

struct SaveJob final : AnsweredJob<SaveOutcome> {
    SaveJob(std::int32_t key, std::vector<net::ListEntry> upload, std::string client, UnixTime now, SaveDone done)
        : AnsweredJob(JobKind::Save, std::move(done)), key(key), upload(std::move(upload)), client(std::move(client)),
          now(now) {}
    std::int32_t key;
    std::vector<net::ListEntry> upload;
    std::string client;
    UnixTime now;
};

struct RemoveJob final : AnsweredJob<std::optional<net::ListEntry>> {
    RemoveJob(std::size_t rank, UnixTime now, std::function<void(std::optional<net::ListEntry>)> done)
        : AnsweredJob(JobKind::Remove, std::move(done)), rank(rank), now(now) {}
    std::size_t rank;
    UnixTime now;
};

// Fills the board of a new database with the default rows.
struct FillJob final : AnsweredJob<bool> {
    explicit FillJob(std::function<void(bool)> done) : AnsweredJob(JobKind::Fill, std::move(done)) {}
};

struct ReadBoardJob final : AnsweredJob<std::optional<BoardRows>> {
    explicit ReadBoardJob(BoardDone done) : AnsweredJob(JobKind::ReadBoard, std::move(done)) {}
};

struct ReadSavesJob final : AnsweredJob<std::optional<std::vector<SaveRecord>>> {
    ReadSavesJob(std::size_t count, std::function<void(std::optional<std::vector<SaveRecord>>)> done)
        : AnsweredJob(JobKind::ReadSaves, std::move(done)), count(count) {}
    std::size_t count;
};

struct PruneJob final : AnsweredJob<bool> {
    PruneJob(PruneLimits limits, std::function<void(bool)> done)
        : AnsweredJob(JobKind::Prune, std::move(done)), limits(limits) {}
    PruneLimits limits;
};

} // namespace service
