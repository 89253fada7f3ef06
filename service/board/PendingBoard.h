#pragma once

#include "service/storage/Store.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace service {

// The board while one transaction changes it, before anything is written: the rows saves add,
// the rows moderation changes, and the board they make. Rows not stored yet carry ids above
// every stored row's, handed out in the order they came, so the merge ranks them as the newest
// rows and rows of equal score keep their order; at the end each is written with the save that
// brought it. Rows that leave the board stay stored below it, to refill it.
class PendingBoard {
public:
    explicit PendingBoard(StoredBoard stored);

    const StoredBoard& Before() const { return before_; }
    // The board now, best first.
    const BoardRows& Rows() const { return rows_; }

    // A save's new rows, from the batch's save number `save` with `origin` (its saveId is filled
    // in at the end): shown ones rank onto the board, or are kept below it; held ones wait.
    void Add(std::span<const net::ListEntry> rows, RowState state, std::size_t save, const RowOrigin& origin);

    // Moderation: the board becomes the best kBoardSize of `candidates` (stored rows that are
    // to show: the board, the rows below it, rows shown again), refilled at the bottom with
    // default rows when there are fewer.
    // Forgets the held rows of the batch's save number `save`.
    void DropHeld(std::size_t save);

    void Rerank(std::span<const BoardEntry> candidates);
    void SetState(std::int64_t id, RowState state);
    void Delete(std::int64_t id);

    // Adds rows of no save at the bottom, in the order given (a new board's default rows).
    void Append(std::span<const net::ListEntry> entries);

    // An import: every row of the board before is deleted, and the board becomes `rows` (best
    // first), stored as shown rows of no save with their arrival times, refilled at the bottom
    // with default rows when there are fewer than kBoardSize.
    void ReplaceWith(std::span<const TrackedRow> rows);

    // True when there is anything to write.
    bool Changed() const;

    // The change to store: `saveIds` holds the row id each save of the batch was recorded under.
    BoardChange Change(std::span<const std::int64_t> saveIds) const;

private:
    static constexpr std::int64_t kFirstPendingId = std::int64_t{1} << 62;
    static constexpr std::size_t kNoSave = static_cast<std::size_t>(-1);

    struct NewRow {
        NewBoardRow row;
        std::size_t save = kNoSave;
        bool dropped = false;
    };

    std::int64_t AddRow(const net::ListEntry& entry, RowState state, std::size_t save, const RowOrigin& origin);
    bool BoardChanged() const;

    StoredBoard before_;
    BoardRows rows_;
    std::vector<NewRow> added_; // by id - kFirstPendingId
    std::vector<std::pair<std::int64_t, RowState>> states_;
    std::vector<std::int64_t> deleted_;
};

} // namespace service
