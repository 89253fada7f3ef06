#pragma once

#include "service/storage/Store.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace service {

// The board while one transaction changes it, save after save, before anything is written.
// Rows not stored yet carry ids above every stored row's, handed out in the order they came,
// so the merge ranks them as the newest rows, and rows of equal score keep their order; at
// the end each new row is written with the save that brought it.
class PendingBoard {
public:
    explicit PendingBoard(StoredBoard stored);

    const StoredBoard& Before() const { return before_; }
    const BoardRows& Rows() const { return rows_; }

    // Merges an upload under a key (see MergeUpload) as the batch's save number `save`; the
    // upload's new entries.
    std::vector<net::ListEntry> Merge(std::span<const net::ListEntry> issued, std::span<const net::ListEntry> last,
                                      std::span<const net::ListEntry> upload, std::size_t save);

    // Takes the row at `rank` (1 = top) off and refills the board at the bottom with a default
    // row, below everything; the row taken. Nothing when there is no such rank.
    std::optional<net::ListEntry> Remove(std::size_t rank);

    // Adds rows of no save at the bottom, in the order given (a new board's default rows).
    void Append(std::span<const net::ListEntry> entries);

    // True when the rows differ from the stored board's.
    bool Changed() const { return changed_; }

    // The board to store: `saveIds` holds the row id each save of the batch was recorded under.
    std::vector<NextBoardRow> Next(std::span<const std::int64_t> saveIds) const;

private:
    static constexpr std::int64_t kFirstPendingId = std::int64_t{1} << 62;
    static constexpr std::size_t kNoSave = static_cast<std::size_t>(-1);

    void NameNewRows(std::size_t save);

    StoredBoard before_;
    BoardRows rows_;
    std::vector<std::size_t> saveOfPending_; // by id - kFirstPendingId
    bool changed_ = false;
};

} // namespace service
