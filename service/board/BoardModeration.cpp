/*
 * Carries out one moderation request inside the caller's transaction. Moderate reads the stored
 * board; Run then finds the rows the action names, stages their new states in a PendingBoard,
 * refills the ranks from shown rows, stores the board if it changed and records the action last. A
 * false or empty return means failure, a filled `problem` means a refusal with nothing stored, and
 * otherwise an audit entry comes back. Row changes go through Touch, which keeps the audit rows,
 * the pending board and the refill in agreement.
 */
#include "service/board/BoardModeration.h"

#include "service/board/BoardMerge.h"
#include "service/board/PendingBoard.h"
#include "service/board/PlausibilityRules.h"
#include "service/board/TimeText.h"

#include <algorithm>
#include <set>

namespace service {
namespace {

// Open reviews read at once to find the ones a decision names.
constexpr std::size_t kMaxReviewsRead = 100'000;

// Converts by number, so the states RowChange shares with RowState must have equal values in both.
// Touch casts back the same way, after branching off Deleted.
RowChange ChangeOf(RowState state) {
    return static_cast<RowChange>(state);
}

// These words go into the audit entry, so after a change here older entries keep the old word for
// the same action.
const char* ActionName(ModerationAction action) {
    switch (action) {
    case ModerationAction::Hide:
        return "hide";
    case ModerationAction::Restore:
        return "restore";
    case ModerationAction::RestoreAction:
        return "restore-action";
    case ModerationAction::Undo:
        return "undo";
    case ModerationAction::Approve:
        return "approve";
    case ModerationAction::Reject:
        return "reject";
    case ModerationAction::Remove:
        return "remove";
    }
    return "unknown";
}

// A condition not given matches every review, so an empty filter picks them all. `rule` is a bit
// mask and one shared bit is enough: rules 6 match a filter of 2 or 3, but not of 1.
bool Picks(const ReviewFilter& filter, const ReviewRecord& review) {
    return (!filter.key || *filter.key == review.key) && (!filter.client || *filter.client == review.client) &&
           (!filter.rule || (review.rules & *filter.rule) != 0);
}

// One request's work: the rows it changes, the board they make, and the entry that records it.
class Moderation {
public:
    Moderation(StoreTransaction& transaction, const ModerationRequest& request, StoredBoard stored)
        : transaction_(transaction), request_(request), pending_(std::move(stored)) {}

    // False when the database failed.
    bool Run(ModerationOutcome& outcome, std::optional<StoredBoard>& board);

private:
    // These steps return false to fail the whole request. A request that cannot be met returns
    // true with `problem` filled, and Run then stops before storing anything.
    bool Change(std::string& problem);
    bool AtRank(RowChange to, std::string& problem);
    bool Restore(std::string& problem);
    bool RestoreAction(std::string& problem);
    bool Undo(std::string& problem);
    bool Decide(std::string& problem);

    // Records a row's change, and whether it leaves the rows that show or joins them.
    void Touch(const BoardEntry& row, RowChange was, RowChange now);
    std::string TargetText() const;

    StoreTransaction& transaction_;
    // Held by reference: the request must outlive this object.
    const ModerationRequest& request_;
    PendingBoard pending_;
    // Each row changed with its state before and after, in the order touched; moved into the audit
    // entry at the end of Run.
    std::vector<AuditRow> touched_;
    // Ids of shown rows being hidden or deleted. Their number also widens the read that refills
    // the board.
    std::set<std::int64_t> leaving_;
    // Rows about to be shown. The store does not list them as shown until ChangeBoard, so the
    // refill has to add them itself.
    std::vector<BoardEntry> joining_;
    // The saves whose open reviews this request settles, handed back as the outcome's `saves`.
    std::vector<std::int64_t> decided_;
};

void Moderation::Touch(const BoardEntry& row, RowChange was, RowChange now) {
    touched_.push_back(AuditRow{row.id, row.entry, was, now});
    if (now == RowChange::Deleted) {
        pending_.Delete(row.id);
    } else {
        pending_.SetState(row.id, static_cast<RowState>(now));
    }
    // A held row that is deleted was not showing and will not show, so it enters neither list and
    // needs no reranking on its own.
    if (was == RowChange::Shown) {
        leaving_.insert(row.id);
    } else if (now == RowChange::Shown) {
        joining_.push_back(row);
    }
}

// Says what the request aimed at, for the audit entry and for refusals alike. Approve and Reject
// leave the switch because they name either one save or, with `reviews` set, a filter: key 7 alone
// gives "saves of key 7".
std::string Moderation::TargetText() const {
    switch (request_.action) {
    case ModerationAction::Hide:
    case ModerationAction::Remove:
        return "rank " + std::to_string(request_.rank);
    case ModerationAction::Restore:
        return "row " + std::to_string(request_.id);
    case ModerationAction::RestoreAction:
        return "action " + std::to_string(request_.id);
    case ModerationAction::Approve:
    case ModerationAction::Reject:
        break;
    case ModerationAction::Undo: {
        std::string text;
        const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
        if (request_.rows.key) {
            add("key " + std::to_string(*request_.rows.key));
        }
        if (request_.rows.client) {
            add("address " + *request_.rows.client);
        }
        if (request_.rows.since) {
            add("since " + TimeText(*request_.rows.since));
        }
        if (request_.rows.until) {
            add("until " + TimeText(*request_.rows.until));
        }
        return text;
    }
    }
    if (!request_.reviews) {
        return "save " + std::to_string(request_.id);
    }
    std::string text = "saves of";
    if (request_.reviews->key) {
        text += " key " + std::to_string(*request_.reviews->key);
    }
    if (request_.reviews->client) {
        text += " address " + *request_.reviews->client;
    }
    if (request_.reviews->rule) {
        text += " rule " + RuleNames(*request_.reviews->rule);
    }
    return text;
}

// The rank counts from 1 on the board as stored when this transaction read it, so rank 1 is
// rows[0]. Rank 0, or any rank on an empty board, is refused before the index is formed.
bool Moderation::AtRank(RowChange to, std::string& problem) {
    const auto& rows = pending_.Before().rows;
    if (request_.rank < 1 || request_.rank > rows.size()) {
        problem = "there is no rank " + std::to_string(request_.rank) + " on the board";
        return true;
    }
    Touch(rows[request_.rank - 1], RowChange::Shown, to);
    return true;
}

// Looks the row up by id alone and checks its state afterwards, so a missing, shown or held row
// gets the same refusal. Whether the row gets back on the board is left to the reranking in Run.
bool Moderation::Restore(std::string& problem) {
    RowFilter filter;
    filter.id = request_.id;
    const auto rows = transaction_.Rows(filter);
    if (!rows) {
        return false;
    }
    if (rows->empty() || rows->front().state != RowState::Hidden) {
        problem = "row " + std::to_string(request_.id) + " is not hidden (see: hidden)";
        return true;
    }
    Touch(BoardEntry{rows->front().id, rows->front().entry}, RowChange::Hidden, RowChange::Shown);
    return true;
}

// Filtering on the hidden state as well as the action leaves out rows that were restored since, so
// repeating the request is refused rather than applied twice.
bool Moderation::RestoreAction(std::string& problem) {
    RowFilter filter;
    filter.state = RowState::Hidden;
    filter.action = request_.id;
    const auto rows = transaction_.Rows(filter);
    if (!rows) {
        return false;
    }
    if (rows->empty()) {
        problem = "action " + std::to_string(request_.id) + " hid no row that is still hidden (see: audit)";
        return true;
    }
    for (const auto& row : *rows) {
        Touch(BoardEntry{row.id, row.entry}, RowChange::Hidden, RowChange::Shown);
    }
    return true;
}

bool Moderation::Undo(std::string& problem) {
    RowFilter filter = request_.rows;
    // Overrides whatever state the request's filter carried: held and already hidden rows are not
    // touched by an undo.
    filter.state = RowState::Shown;
    const auto rows = transaction_.Rows(filter);
    if (!rows) {
        return false;
    }
    if (rows->empty()) {
        problem = "no row on the board or kept below it matches " + TargetText();
        return true;
    }
    for (const auto& row : *rows) {
        Touch(BoardEntry{row.id, row.entry}, RowChange::Shown, RowChange::Hidden);
    }
    return true;
}

// Collects the open reviews the request names, changes the rows of each of those saves, then
// closes the reviews in one call. The rows are only staged here; Run writes them afterwards in the
// same transaction.
bool Moderation::Decide(std::string& problem) {
    const auto open = transaction_.Reviews(true, kMaxReviewsRead);
    if (!open) {
        return false;
    }
    for (const auto& review : *open) {
        if (request_.reviews ? Picks(*request_.reviews, review) : review.saveId == request_.id) {
            decided_.push_back(review.saveId);
        }
    }
    if (decided_.empty()) {
        problem = request_.reviews ? "no open review matches " + TargetText()
                                   : "save " + std::to_string(request_.id) + " has no open review (see: review)";
        return true;
    }
    const bool approve = request_.action == ModerationAction::Approve;
    for (const auto save : decided_) {
        RowFilter filter;
        filter.saveId = save;
        const auto rows = transaction_.Rows(filter);
        if (!rows) {
            return false;
        }
        for (const auto& row : *rows) {
            const BoardEntry entry{row.id, row.entry};
            // Approval shows held rows only. Rejection deletes held and shown rows but passes over
            // hidden ones, so a row a moderator hid earlier keeps its state either way.
            if (approve && row.state == RowState::Held) {
                Touch(entry, RowChange::Held, RowChange::Shown);
            } else if (!approve && row.state != RowState::Hidden) {
                Touch(entry, ChangeOf(row.state), RowChange::Deleted);
            }
        }
    }
    return transaction_.DecideReviews(decided_, approve ? ReviewDecision::Approved : ReviewDecision::Rejected,
                                      request_.now);
}

bool Moderation::Change(std::string& problem) {
    switch (request_.action) {
    case ModerationAction::Hide:
        return AtRank(RowChange::Hidden, problem);
    case ModerationAction::Remove:
        return AtRank(RowChange::Deleted, problem);
    case ModerationAction::Restore:
        return Restore(problem);
    case ModerationAction::RestoreAction:
        return RestoreAction(problem);
    case ModerationAction::Undo:
        return Undo(problem);
    case ModerationAction::Approve:
    case ModerationAction::Reject:
        return Decide(problem);
    }
    return false;
}

bool Moderation::Run(ModerationOutcome& outcome, std::optional<StoredBoard>& board) {
    if (!Change(outcome.problem)) {
        return false;
    }
    // A refusal returns here, ahead of the writes below, so it leaves neither a board change nor
    // an audit entry.
    if (!outcome.problem.empty()) {
        return true;
    }
    if (!leaving_.empty() || !joining_.empty()) {
        // The board's new rows come from the best shown rows not leaving, and those joining.
        const auto shown = transaction_.ShownRows(kBoardSize + leaving_.size());
        if (!shown) {
            return false;
        }
        std::vector<BoardEntry> candidates;
        for (const auto& row : *shown) {
            // The store still lists the leaving rows as shown, which is why they are skipped here
            // and why that many extra were read: hiding 3 rows reads 103, so 100 candidates remain
            // when enough rows are shown.
            if (!leaving_.contains(row.id)) {
                candidates.push_back(row);
            }
        }
        candidates.insert(candidates.end(), joining_.begin(), joining_.end());
        pending_.Rerank(candidates);
    }
    // With nothing pending the stored board stays as it is, but the action is still recorded
    // below.
    if (pending_.Changed()) {
        // No save ids are passed: the rows touched here are already in the store, unlike those of
        // a new save.
        board = transaction_.ChangeBoard(pending_.Before(), pending_.Change({}), request_.now);
        if (!board) {
            return false;
        }
    }
    // The id stays 0 until RecordAction returns the real one. Moving `touched_` out means Run can
    // be used once per object.
    AuditEntry entry{0,
                     request_.now,
                     ActionName(request_.action),
                     request_.operatorName,
                     TargetText(),
                     request_.reason,
                     std::move(touched_)};
    const auto id = transaction_.RecordAction(entry);
    if (!id) {
        return false;
    }
    entry.id = *id;
    // Filled only after the last write succeeded, so an entry in the outcome means the action was
    // recorded in this transaction.
    outcome.entry = std::move(entry);
    outcome.saves = std::move(decided_);
    return true;
}

} // namespace

// When RecordAction fails, `board` may already hold the changed board although nothing is
// returned, so a caller must check the result before using it.
std::optional<ModerationOutcome> Moderate(StoreTransaction& transaction, const ModerationRequest& request,
                                          std::optional<StoredBoard>& board) {
    auto stored = transaction.Board(true);
    if (!stored) {
        return std::nullopt;
    }
    ModerationOutcome outcome;
    Moderation moderation(transaction, request, std::move(*stored));
    if (!moderation.Run(outcome, board)) {
        return std::nullopt;
    }
    return outcome;
}

} // namespace service
