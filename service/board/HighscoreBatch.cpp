#include "service/board/HighscoreBatch.h"

#include "service/board/BoardMerge.h"
#include "service/board/PendingBoard.h"
#include "service/board/SaveAllowance.h"

#include <algorithm>
#include <unordered_map>

namespace service {
namespace {

// A fresh key number is drawn again when a live key holds the one drawn: with 32-bit numbers
// this many draws all taken means the key source is broken, not unlucky.
constexpr int kKeyAttempts = 16;

// In the order they run: the board's changes first, so downloads of the same batch hand out the
// board they made.
enum class Phase { Prune, Changes, Downloads, ReadBoards, ReadSaves };
constexpr Phase kPhases[] = {Phase::Prune, Phase::Changes, Phase::Downloads, Phase::ReadBoards, Phase::ReadSaves};

Phase PhaseOf(const StoreJob* job) {
    switch (static_cast<const HighscoreJob*>(job)->Kind()) {
    case JobKind::Download:
        return Phase::Downloads;
    case JobKind::Save:
    case JobKind::Remove:
    case JobKind::Fill:
        return Phase::Changes;
    case JobKind::ReadBoard:
        return Phase::ReadBoards;
    case JobKind::ReadSaves:
        return Phase::ReadSaves;
    case JobKind::Prune:
        break;
    }
    return Phase::Prune;
}

template <typename Job> Job& As(StoreJob* job) {
    return *static_cast<Job*>(job);
}

// Rising scores 0..99 under one name: the same list a fresh launcher holds, so its first upload
// adds nothing.
std::vector<net::ListEntry> DefaultRows() {
    std::vector<net::ListEntry> rows;
    for (std::int32_t score = static_cast<std::int32_t>(kBoardSize) - 1; score >= 0; --score) {
        rows.push_back(net::ListEntry{kDefaultEntryName, score});
    }
    return rows;
}

} // namespace

Highscores::Batch::Batch(const BoardRules& rules, VersionCache& versions, StoreTransaction& transaction)
    : rules_(rules), versions_(versions), transaction_(transaction) {}

bool Highscores::Batch::Run(std::span<StoreJob* const> jobs) {
    std::vector<StoreJob*> run;
    for (const Phase phase : kPhases) {
        run.clear();
        for (auto* job : jobs) {
            if (PhaseOf(job) == phase) {
                run.push_back(job);
            }
        }
        if (run.empty()) {
            continue;
        }
        const bool ok = phase == Phase::Downloads    ? Downloads(run)
                        : phase == Phase::Changes    ? Changes(run)
                        : phase == Phase::ReadBoards ? ReadBoards(run)
                        : phase == Phase::ReadSaves  ? ReadSaves(run)
                                                     : Prune(run);
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<const BoardVersion> Highscores::Batch::Version(std::int64_t id) {
    if (auto known = versions_.Find(id)) {
        return known;
    }
    auto entries = id != 0 ? transaction_.VersionEntries(id) : std::nullopt;
    if (!entries) {
        return nullptr;
    }
    return versions_.Keep(std::make_shared<const BoardVersion>(BoardVersion{id, std::move(*entries)}));
}

bool Highscores::Batch::Downloads(std::span<StoreJob* const> jobs) {
    std::vector<DownloadJob*> waiting;
    for (auto* job : jobs) {
        As<DownloadJob>(job).result.reset();
        waiting.push_back(&As<DownloadJob>(job));
    }
    for (int attempt = 0; attempt < kKeyAttempts && !waiting.empty(); ++attempt) {
        std::vector<KeyClaim> claims;
        std::vector<DownloadJob*> asking;
        for (auto* job : waiting) {
            const auto key = job->keys();
            if (key) { // without a key the download fails
                claims.push_back(KeyClaim{*key, job->now, job->now - rules_.keyTtlSeconds, job->client});
                asking.push_back(job);
            }
        }
        waiting.clear();
        if (claims.empty()) {
            break;
        }
        const auto claimed = transaction_.ClaimKeys(claims);
        if (!claimed) {
            return false;
        }
        for (std::size_t i = 0; i < asking.size(); ++i) {
            const auto& outcome = (*claimed)[i];
            if (outcome.taken) {
                waiting.push_back(asking[i]);
            } else if (auto board = Version(outcome.version)) {
                asking[i]->result = IssuedList{claims[i].key, std::move(board)};
            }
        }
    }
    return true;
}

bool Highscores::Batch::Changes(std::span<StoreJob* const> jobs) {
    auto stored = transaction_.Board(true);
    if (!stored) {
        return false;
    }
    std::vector<KeyLookup> lookups;
    for (auto* job : jobs) {
        if (static_cast<HighscoreJob*>(job)->Kind() == JobKind::Save) {
            const auto& save = As<SaveJob>(job);
            lookups.push_back(KeyLookup{save.key, save.now - rules_.keyTtlSeconds});
        }
    }
    std::vector<std::optional<LiveKeyRecord>> found;
    if (!lookups.empty()) {
        auto read = transaction_.FindKeys(lookups);
        if (!read) {
            return false;
        }
        found = std::move(*read);
    }

    // What saves earlier in this batch did to a key, which its stored row does not show yet.
    struct KeyInBatch {
        std::int64_t saveDue = 0;
        std::vector<net::ListEntry> lastUpload;
    };
    std::unordered_map<std::int64_t, KeyInBatch> keysInBatch;
    const SaveAllowance allowance(rules_.savesPerKeyPerMinute);
    PendingBoard board(std::move(*stored));
    std::vector<NewSave> saves;
    std::size_t nextFound = 0;
    UnixTime now = 0; // the latest time the changes carry
    for (auto* job : jobs) {
        const JobKind kind = static_cast<HighscoreJob*>(job)->Kind();
        if (kind == JobKind::Fill) {
            if (board.Rows().empty()) {
                board.Append(DefaultRows());
            }
            As<FillJob>(job).result = true;
            continue;
        }
        if (kind == JobKind::Remove) {
            As<RemoveJob>(job).result = board.Remove(As<RemoveJob>(job).rank);
            now = std::max(now, As<RemoveJob>(job).now);
            continue;
        }
        auto& save = As<SaveJob>(job);
        now = std::max(now, save.now);
        const auto& key = found[nextFound++];
        save.result = SaveOutcome{};
        if (!key) {
            save.result.status = SaveStatus::UnknownKey;
            continue;
        }
        auto& inBatch = keysInBatch.try_emplace(key->id, KeyInBatch{key->saveDue, key->lastUpload}).first->second;
        const auto saveDue = allowance.Take(inBatch.saveDue, save.now);
        if (!saveDue) {
            save.result.status = SaveStatus::Refused;
            continue;
        }
        const auto issued = Version(key->version);
        if (!issued) {
            continue; // failed
        }
        auto added = board.Merge(issued->entries, inBatch.lastUpload, save.upload, saves.size());
        inBatch.saveDue = *saveDue;
        inBatch.lastUpload = save.upload;
        saves.push_back(NewSave{key->id, save.key, *saveDue, save.client, save.now, added, save.upload});
        save.result = SaveOutcome{SaveStatus::Saved, std::move(added)};
    }

    std::vector<std::int64_t> saveIds;
    if (!saves.empty()) {
        auto recorded = transaction_.RecordSaves(saves);
        if (!recorded) {
            return false;
        }
        saveIds = std::move(*recorded);
    }
    if (board.Changed()) {
        const auto after = transaction_.ReplaceBoard(board.Before(), board.Next(saveIds), now);
        if (!after) {
            return false;
        }
        versions_.Keep(std::make_shared<const BoardVersion>(BoardVersion{after->version, EntriesOf(after->rows)}));
    }
    return true;
}

bool Highscores::Batch::ReadBoards(std::span<StoreJob* const> jobs) {
    const auto board = transaction_.Board(false);
    if (!board) {
        return false;
    }
    for (auto* job : jobs) {
        As<ReadBoardJob>(job).result = board->rows;
    }
    return true;
}

bool Highscores::Batch::ReadSaves(std::span<StoreJob* const> jobs) {
    for (auto* job : jobs) {
        auto& read = As<ReadSavesJob>(job);
        read.result = transaction_.RecentSaves(read.count);
        if (!read.result) {
            return false;
        }
    }
    return true;
}

bool Highscores::Batch::Prune(std::span<StoreJob* const> jobs) {
    for (auto* job : jobs) {
        auto& prune = As<PruneJob>(job);
        prune.result = transaction_.Prune(prune.limits);
        if (!prune.result) {
            return false;
        }
    }
    return true;
}

} // namespace service
