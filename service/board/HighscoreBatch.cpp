/*
 * Answers a batch of queued jobs inside one store transaction. Run sorts the jobs into phases;
 * each phase reads what it needs, fills the results of its jobs and returns false when the
 * database fails, which ends the batch. Saves, fills and imports gather their edits in a
 * PendingBoard and write them through Store, which also caches a new board version for later
 * downloads. Saves of one batch see each other through state kept in memory, since the store gets
 * them only once all are judged.
 */
#include "service/board/HighscoreBatch.h"

#include "service/board/BoardMerge.h"
#include "service/board/BoardModeration.h"
#include "service/board/PendingBoard.h"
#include "service/board/SaveAllowance.h"
#include "service/board/SaveBursts.h"

#include <algorithm>
#include <unordered_map>

namespace service {
namespace {

// In the order they run: the board's changes first, so downloads of the same batch hand out the
// board they made.
// Recording keys asks nothing of the batch: the store writes them as the transaction begins.
enum class Phase { Prune, Import, Moderation, Changes, Downloads, ReadBoards, Inspections, None };
// This order is the order of work. None is left out, so jobs of that phase are passed over by Run;
// a phase added to the enum has to be listed here too, or its jobs are never run.
constexpr Phase kPhases[] = {Phase::Prune,     Phase::Import,     Phase::Moderation, Phase::Changes,
                             Phase::Downloads, Phase::ReadBoards, Phase::Inspections};

Phase PhaseOf(const StoreJob* job) {
    switch (static_cast<const HighscoreJob*>(job)->Kind()) {
    case JobKind::Download:
        return Phase::Downloads;
    case JobKind::Save:
    case JobKind::Fill:
        return Phase::Changes;
    case JobKind::Moderate:
        return Phase::Moderation;
    case JobKind::Import:
        return Phase::Import;
    case JobKind::Inspect:
        return Phase::Inspections;
    case JobKind::ReadBoard:
    case JobKind::ReadTrackedBoard:
        return Phase::ReadBoards;
    case JobKind::RecordKeys:
        return Phase::None;
    case JobKind::Prune:
        break;
    }
    return Phase::Prune;
}

// An unchecked cast: the caller must already know the job's type, from the phase it was sorted
// into or from Kind(). A wrong type is undefined behaviour.
template <typename Job> Job& As(StoreJob* job) {
    return *static_cast<Job*>(job);
}

// Rising scores 0..99 under one name: the same list a fresh launcher holds, so its first upload
// adds nothing.
std::vector<net::ListEntry> DefaultRows() {
    // Built from the top, as a board is ordered: with kBoardSize at 100 the first row scores 99
    // and the last 0. The counter is signed so that it can pass below 0 and end the loop.
    std::vector<net::ListEntry> rows;
    for (std::int32_t score = static_cast<std::int32_t>(kBoardSize) - 1; score >= 0; --score) {
        rows.push_back(net::ListEntry{kDefaultEntryName, score});
    }
    return rows;
}

} // namespace

Highscores::Batch::Batch(const BoardRules& rules, VersionCache& versions, SaveBursts& bursts,
                         StoreTransaction& transaction)
    : rules_(rules), versions_(versions), bursts_(bursts), transaction_(transaction) {}

// Goes through all jobs once per phase, so jobs of the same phase keep the order they were given
// in. After a false return the later phases have not run and their jobs hold no answer from this
// batch.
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
        const bool ok = phase == Phase::Downloads     ? Downloads(run)
                        : phase == Phase::Changes     ? Changes(run)
                        : phase == Phase::Moderation  ? Moderation(run)
                        : phase == Phase::Import      ? Import(run)
                        : phase == Phase::ReadBoards  ? ReadBoards(run)
                        : phase == Phase::Inspections ? Inspections(run)
                                                      : Prune(run);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Looks in the cache first and then in the store, keeping what it loads. Null stands both for id
// 0, which is not asked of the store, and for entries that could not be read; callers then fail
// the one job, not the batch.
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

// Claims a key for every waiting download in one call, then tries again with new keys for those
// whose key was taken. If one of three claims is taken, two downloads are answered and the next
// round claims a single key. A download still waiting after kKeyAttempts rounds keeps its empty
// result.
bool Highscores::Batch::Downloads(std::span<StoreJob* const> jobs) {
    std::vector<DownloadJob*> waiting;
    for (auto* job : jobs) {
        // Cleared first, so a job that gets no key ends up empty even if it held a result from an
        // earlier run.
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
        // `claims`, `asking` and the outcomes run in step: entry i of each belongs to the same
        // download, so a job joins `asking` only together with its claim.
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

// Reads the board and the keys of all saves up front, then judges the jobs in order against the
// pending board and the per-key state. Only afterwards does it cap the held rows, record the saves
// and store the board, in that order, because each step uses what the one before settled.
bool Highscores::Batch::Changes(std::span<StoreJob* const> jobs) {
    auto stored = transaction_.Board(true);
    if (!stored) {
        return false;
    }
    std::vector<KeyLookup> lookups;
    for (auto* job : jobs) {
        if (static_cast<HighscoreJob*>(job)->Kind() == JobKind::Save) {
            const auto& save = As<SaveJob>(job);
            // The cutoff lies one key lifetime before the save's own time: by default 30 days, or
            // 2,592,000 seconds.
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
    const PlausibilitySettings& plausibility = rules_.plausibility;
    PendingBoard board(std::move(*stored));
    std::vector<NewSave> saves;
    std::size_t nextFound = 0;
    UnixTime now = 0; // the latest time the changes carry
    for (auto* job : jobs) {
        if (static_cast<HighscoreJob*>(job)->Kind() == JobKind::Fill) {
            // Default rows go only onto an empty board, so a repeated fill changes nothing and is
            // still answered with true.
            if (board.Rows().empty()) {
                board.Append(DefaultRows());
            }
            As<FillJob>(job).result = true;
            continue;
        }
        auto& save = As<SaveJob>(job);
        // Jobs need not come in time order, so the board change carries the latest time seen, not
        // that of the last job.
        now = std::max(now, save.now);
        // The index moves on before any of the exits below, so the next save still meets its own
        // lookup. Fills made no lookup and leave it alone.
        const auto& key = found[nextFound++];
        save.result = SaveOutcome{};
        if (!key) {
            save.result.status = SaveStatus::UnknownKey;
            continue;
        }
        // The stored row seeds this state only when the key first appears in the batch. If a key
        // sends the same upload twice in one batch, the second is compared with the first through
        // `lastUpload` and adds nothing.
        auto& inBatch = keysInBatch.try_emplace(key->id, KeyInBatch{key->saveDue, key->lastUpload}).first->second;
        const auto saveDue = allowance.Take(inBatch.saveDue, save.now);
        if (!saveDue) {
            save.result.status = SaveStatus::Refused;
            continue;
        }
        const auto issued = Version(key->version);
        // The outcome keeps the status it was reset to above, and the rest of the batch goes on.
        if (!issued) {
            continue; // failed
        }
        auto added = NewEntries(save.upload, issued->entries, inBatch.lastUpload);
        // An empty board has no top score, and front() on it would be undefined.
        const auto top = board.Rows().empty() ? std::nullopt : std::optional(board.Rows().front().entry.score);
        const auto recent = bursts_.Count(save.client, save.now);
        // Only a save that adds rows leaves anything to decide; one that adds none is not listed.
        auto evidence = added.empty() ? SaveEvidence{}
                                      : CheckSave(plausibility, added, top, issued->entries, inBatch.lastUpload,
                                                  save.upload, recent);
        // A flagged save is answered as any other: a cheater learns nothing from the answer.
        const bool held = evidence.rules != 0 && plausibility.holdFlagged;
        // saves.size() is the index this save takes in the push_back below, so the rows must be
        // added first. The index ties them to the save until RecordSaves supplies its id, and
        // CapHeldRows uses it to drop them.
        board.Add(added, held ? RowState::Held : RowState::Shown, saves.size(),
                  RowOrigin{0, save.key, save.client, save.now});
        // Updated only for an accepted save, so a refused upload does not become the list the
        // key's next save is compared with.
        inBatch.saveDue = *saveDue;
        inBatch.lastUpload = save.upload;
        // `added` is copied into the record here because the outcome takes it by move right after.
        saves.push_back(NewSave{key->id, save.key, *saveDue, save.client, save.now, added, save.upload, evidence.rules,
                                held, std::move(evidence.missing)});
        save.result = SaveOutcome{SaveStatus::Saved, std::move(added)};
    }
    // Has to come before the saves are recorded, since it may clear the held mark and the rules in
    // their records.
    if (!CapHeldRows(saves, board)) {
        return false;
    }

    // The saves are recorded before the board is stored because the new rows need the ids this
    // gives. Fills alone leave the list empty.
    std::vector<std::int64_t> saveIds;
    if (!saves.empty()) {
        auto recorded = transaction_.RecordSaves(saves);
        if (!recorded) {
            return false;
        }
        saveIds = std::move(*recorded);
    }
    return Store(board, saveIds, now);
}

// Writes the pending changes, if there are any, against the board they were based on. `saveIds`
// follows the order of the recorded saves, so that the indexes given to PendingBoard find their
// ids.
bool Highscores::Batch::Store(const PendingBoard& board, std::span<const std::int64_t> saveIds, UnixTime now) {
    if (!board.Changed()) {
        return true;
    }
    const auto before = board.Before().version;
    const auto after = transaction_.ChangeBoard(board.Before(), board.Change(saveIds), now);
    if (!after) {
        return false;
    }
    // The cache is keyed by version, so a change that leaves the version as it was needs no new
    // entry.
    if (after->version != before) {
        versions_.Keep(std::make_shared<const BoardVersion>(BoardVersion{after->version, EntriesOf(after->rows)}));
    }
    return true;
}

// Limits the held rows waiting per client, counting those in the store and then this batch's saves
// in order. With a cap of 50 and 45 waiting, a save of 4 rows makes 49 and stays; one of 3 would
// make 52 and is dropped without being counted; a later one of 1 makes 50, which is still allowed.
bool Highscores::Batch::CapHeldRows(std::vector<NewSave>& saves, PendingBoard& board) {
    std::vector<std::string> clients;
    for (const auto& save : saves) {
        // Each client is asked about once, and its position in `clients` is how its count is found
        // again below.
        if (save.held && std::ranges::find(clients, save.client) == clients.end()) {
            clients.push_back(save.client);
        }
    }
    if (clients.empty()) {
        return true;
    }
    const auto counts = transaction_.HeldRowCounts(clients);
    if (!counts) {
        return false;
    }
    std::unordered_map<std::string, std::size_t> waiting;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        waiting[clients[i]] = (*counts)[i];
    }
    for (std::size_t i = 0; i < saves.size(); ++i) {
        auto& save = saves[i];
        if (!save.held) {
            continue;
        }
        auto& count = waiting[save.client];
        if (count + save.added.size() > rules_.plausibility.maxHeldPerAddress) {
            // Over the cap its rows are dropped and it is not listed: its save record keeps them.
            board.DropHeld(i);
            save.held = false;
            save.rules = 0;
            save.missing.clear();
        } else {
            count += save.added.size();
        }
    }
    return true;
}

// Runs the requests one after another, each reading the board afresh, so a rank in the second
// request refers to the board the first one left. A refusal is a filled result and does not stop
// the batch.
bool Highscores::Batch::Moderation(std::span<StoreJob* const> jobs) {
    for (auto* job : jobs) {
        auto& moderate = As<ModerateJob>(job);
        std::optional<StoredBoard> after;
        moderate.result = service::Moderate(transaction_, moderate.request, after);
        if (!moderate.result) {
            return false;
        }
        if (after) {
            versions_.Keep(std::make_shared<const BoardVersion>(BoardVersion{after->version, EntriesOf(after->rows)}));
        }
    }
    return true;
}

// Each job brings its own read function, which is run inside this transaction; an empty answer
// fails the batch.
bool Highscores::Batch::Inspections(std::span<StoreJob* const> jobs) {
    for (auto* job : jobs) {
        auto& inspect = As<InspectJob>(job);
        inspect.result = inspect.read(transaction_);
        if (!inspect.result) {
            return false;
        }
    }
    return true;
}

// One read of the board serves all jobs here. The tracked rows cost a second query, so they are
// built when the first job asks for them and copied to the others.
bool Highscores::Batch::ReadBoards(std::span<StoreJob* const> jobs) {
    const auto board = transaction_.Board(false);
    if (!board) {
        return false;
    }
    std::optional<std::vector<TrackedRow>> tracked;
    for (auto* job : jobs) {
        if (static_cast<HighscoreJob*>(job)->Kind() == JobKind::ReadBoard) {
            As<ReadBoardJob>(job).result = board->rows;
            continue;
        }
        if (!tracked) {
            tracked = Tracked(board->rows);
            if (!tracked) {
                return false;
            }
        }
        As<ReadTrackedBoardJob>(job).result = *tracked;
    }
    return true;
}

// Joins the board with the stored shown rows by id, because the board's own rows lack origin and
// state. The result follows the board's order, whatever order the query gave. The map points into
// `rows`, which must stay unchanged while it is used.
std::optional<std::vector<TrackedRow>> Highscores::Batch::Tracked(const BoardRows& board) {
    RowFilter shown;
    shown.state = RowState::Shown;
    const auto rows = transaction_.Rows(shown);
    if (!rows) {
        return std::nullopt;
    }
    std::unordered_map<std::int64_t, const TrackedRow*> byId;
    for (const auto& row : *rows) {
        byId.emplace(row.id, &row);
    }
    std::vector<TrackedRow> tracked;
    tracked.reserve(board.size());
    for (const auto& row : board) {
        const auto found = byId.find(row.id);
        if (found == byId.end()) {
            return std::nullopt; // the board names a row that is not shown: read again
        }
        tracked.push_back(*found->second);
    }
    return tracked;
}

// Loads a board only where nothing but default rows is stored. The reads are inside the loop, so a
// later import in the batch is checked against what an earlier one stored.
bool Highscores::Batch::Import(std::span<StoreJob* const> jobs) {
    for (auto* job : jobs) {
        auto& loading = As<ImportJob>(job);
        auto stored = transaction_.Board(true);
        const auto rows = transaction_.Rows(RowFilter{});
        // One record is enough here and for the audit log: only whether there are any matters.
        const auto saves = transaction_.RecentSaves(1);
        const auto actions = transaction_.AuditLog(1);
        if (!stored || !rows || !saves || !actions) {
            return false;
        }
        // Only the rows a new database starts with: nothing a save, a moderator or an earlier
        // import brought would be lost or mixed in.
        const bool fresh = saves->empty() && actions->empty() && std::ranges::all_of(*rows, [](const TrackedRow& row) {
                               return row.state == RowState::Shown && row.origin.saveId == 0 && row.origin.time == 0 &&
                                      row.entry.name == kDefaultEntryName;
                           });
        // A refusal is an answer, not a failure: this job gets its reason and the batch carries
        // on.
        if (!fresh) {
            loading.result =
                ImportOutcome{false, "the database is not empty: it holds saves, moderation or rows of its "
                                     "own; import into a new database"};
            continue;
        }
        PendingBoard board(std::move(*stored));
        board.ReplaceWith(loading.rows);
        // Imported rows come from no recorded save, so there are no ids to pass.
        if (!Store(board, {}, loading.now)) {
            return false;
        }
        loading.result = ImportOutcome{true, {}};
    }
    return true;
}

// Each job carries its own limits and gets its own result, so several prunes in one batch run
// separately.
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
