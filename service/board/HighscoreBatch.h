#pragma once

#include "service/board/HighscoreJobs.h"
#include "service/board/Highscores.h"
#include "service/board/PendingBoard.h"
#include "service/board/SaveBursts.h"

#include <memory>
#include <span>
#include <vector>

namespace service {

// The jobs of one transaction, which came at about the same time: any order of them is one they
// could have come in. They run in phases, one for each kind (the board's changes first), each
// taking its jobs in the order they came, and a phase asks the database each question once for
// all its jobs: the downloads' keys in one exchange, the saves' keys in one, the saves' records
// in one, and the board they make is written once.
class Highscores::Batch {
public:
    Batch(const BoardRules& rules, VersionCache& versions, SaveBursts& bursts, StoreTransaction& transaction);

    // False when a question to the database failed: the transaction must not commit.
    bool Run(std::span<StoreJob* const> jobs);

private:
    bool Downloads(std::span<StoreJob* const> jobs);
    bool Changes(std::span<StoreJob* const> jobs);
    bool Moderation(std::span<StoreJob* const> jobs);
    bool Import(std::span<StoreJob* const> jobs);
    bool Inspections(std::span<StoreJob* const> jobs);
    // Drops the held rows of saves from an address beyond the rows it may leave waiting.
    bool CapHeldRows(std::vector<NewSave>& saves, PendingBoard& board);
    bool Store(const PendingBoard& board, std::span<const std::int64_t> saveIds, UnixTime now);
    bool ReadBoards(std::span<StoreJob* const> jobs);
    // The board's rows as stored, in its order.
    std::optional<std::vector<TrackedRow>> Tracked(const BoardRows& board);
    bool Prune(std::span<StoreJob* const> jobs);
    std::shared_ptr<const BoardVersion> Version(std::int64_t id);

    const BoardRules& rules_;
    VersionCache& versions_;
    SaveBursts& bursts_;
    StoreTransaction& transaction_;
};

} // namespace service
