/*
 * Works out in memory what one transaction will write to the board. Calls rebuild the ranked rows
 * and note additions, state changes and deletions; Change turns these notes into one BoardChange
 * once the saves have their ids. A pending id is also a position in added_, so entries there are
 * flagged as dropped but never erased.
 */
#include "service/board/PendingBoard.h"

#include "service/board/BoardMerge.h"
#include "service/board/BoardRules.h"

#include <algorithm>

namespace service {

// before_ is declared before rows_ and so is filled first; rows_ must copy from it, as `stored`
// has been moved from.
PendingBoard::PendingBoard(StoredBoard stored) : before_(std::move(stored)), rows_(before_.rows) {}

// Only records the row and hands out its id, the first pending id plus its position; putting it on
// the board is up to the caller.
std::int64_t PendingBoard::AddRow(const net::ListEntry& entry, RowState state, std::size_t save,
                                  const RowOrigin& origin) {
    const auto id = kFirstPendingId + static_cast<std::int64_t>(added_.size());
    added_.push_back(NewRow{NewBoardRow{entry, state, origin}, save});
    return id;
}

void PendingBoard::Add(std::span<const net::ListEntry> rows, RowState state, std::size_t save,
                       const RowOrigin& origin) {
    if (rows.empty()) {
        return;
    }
    if (state != RowState::Shown) {
        for (const auto& entry : rows) {
            AddRow(entry, state, save, origin);
        }
        return;
    }
    // Stored rows first, then the new ones in the order they came: RankBoard ranks by id among
    // equal scores, and pending ids rise in that order.
    std::vector<BoardEntry> candidates(rows_.begin(), rows_.end());
    for (const auto& entry : rows) {
        candidates.push_back(BoardEntry{AddRow(entry, state, save, origin), entry});
    }
    rows_ = RankBoard(candidates, {});
}

void PendingBoard::Rerank(std::span<const BoardEntry> candidates) {
    rows_ = RankBoard(candidates, {});
    // Refill rows below everything keep the board at its full size.
    while (rows_.size() < kBoardSize) {
        const std::int32_t bottom = rows_.empty() ? 0 : rows_.back().entry.score;
        // The refill scores 0, or the bottom score if that is lower: a bottom of 300 gives 0, one
        // of -50 gives -50. So the board stays ordered best first.
        const net::ListEntry refill{kDefaultEntryName, std::min<std::int32_t>(0, bottom)};
        rows_.push_back(BoardEntry{AddRow(refill, RowState::Shown, kNoSave, {}), refill});
    }
}

void PendingBoard::DropHeld(std::size_t save) {
    for (auto& pending : added_) {
        if (pending.save == save && pending.row.state == RowState::Held) {
            pending.dropped = true;
        }
    }
}

// Only noted for the write: rows_ stays as it is until Rerank is given the new candidates. The
// same goes for Delete.
void PendingBoard::SetState(std::int64_t id, RowState state) {
    states_.emplace_back(id, state);
}

void PendingBoard::Delete(std::int64_t id) {
    deleted_.push_back(id);
}

// Nothing is ranked here, so the entries must come best first and not beat the present bottom row.
void PendingBoard::Append(std::span<const net::ListEntry> entries) {
    for (const auto& entry : entries) {
        rows_.push_back(BoardEntry{AddRow(entry, RowState::Shown, kNoSave, {}), entry});
    }
}

void PendingBoard::ReplaceWith(std::span<const TrackedRow> rows) {
    for (const auto& row : before_.rows) {
        Delete(row.id);
    }
    // Pending ids rise in the order given: rows of equal score keep their ranks.
    std::vector<BoardEntry> candidates;
    for (const auto& row : rows) {
        candidates.push_back(
            BoardEntry{AddRow(row.entry, RowState::Shown, kNoSave, RowOrigin{0, 0, {}, row.origin.time}), row.entry});
    }
    Rerank(candidates);
}

// Compares ids place by place, so a swap of two rows counts as a change.
bool PendingBoard::BoardChanged() const {
    return !std::ranges::equal(rows_, before_.rows, {}, &BoardEntry::id, &BoardEntry::id);
}

bool PendingBoard::Changed() const {
    return std::ranges::any_of(added_, [](const NewRow& pending) { return !pending.dropped; }) || !states_.empty() ||
           !deleted_.empty() || BoardChanged();
}

BoardChange PendingBoard::Change(std::span<const std::int64_t> saveIds) const {
    BoardChange change;
    change.added.reserve(added_.size());
    std::vector<std::size_t> stored; // index in change.added, by pending id
    for (const auto& pending : added_) {
        // Noted before the dropped check, so each pending row has a slot. With three rows and the
        // second dropped, the slots are 0, 1, 1, and the third is found at 1. Dropped rows were
        // held and so are not on the board.
        stored.push_back(change.added.size());
        if (pending.dropped) {
            continue;
        }
        NewBoardRow row = pending.row;
        // kNoSave is the largest value of its type, so it fails the bound and gives 0.
        row.origin.saveId = pending.save < saveIds.size() ? saveIds[pending.save] : 0;
        change.added.push_back(std::move(row));
    }
    change.states = states_;
    change.deleted = deleted_;
    change.boardChanged = BoardChanged();
    if (change.boardChanged) {
        change.board.reserve(rows_.size());
        for (const auto& row : rows_) {
            // A stored row is named by its id; a new one has none yet and is named by its index in
            // change.added.
            if (row.id < kFirstPendingId) {
                change.board.push_back(NextBoardRow{row, 0});
            } else {
                change.board.push_back(
                    NextBoardRow{BoardEntry{0, row.entry}, stored[static_cast<std::size_t>(row.id - kFirstPendingId)]});
            }
        }
    }
    return change;
}

} // namespace service
