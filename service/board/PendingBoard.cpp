#include "service/board/PendingBoard.h"

#include "service/board/BoardMerge.h"
#include "service/board/BoardRules.h"

#include <algorithm>

namespace service {

PendingBoard::PendingBoard(StoredBoard stored) : before_(std::move(stored)), rows_(before_.rows) {}

void PendingBoard::NameNewRows(std::size_t save) {
    for (auto& row : rows_) {
        if (row.id == 0) {
            row.id = kFirstPendingId + static_cast<std::int64_t>(saveOfPending_.size());
            saveOfPending_.push_back(save);
            changed_ = true;
        }
    }
}

std::vector<net::ListEntry> PendingBoard::Merge(std::span<const net::ListEntry> issued,
                                                std::span<const net::ListEntry> last,
                                                std::span<const net::ListEntry> upload, std::size_t save) {
    auto result = MergeUpload(rows_, issued, last, upload);
    rows_ = std::move(result.board);
    NameNewRows(save);
    return std::move(result.added);
}

std::optional<net::ListEntry> PendingBoard::Remove(std::size_t rank) {
    if (rank < 1 || rank > rows_.size()) {
        return std::nullopt;
    }
    const auto removed = rows_[rank - 1].entry;
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(rank - 1));
    // A refill row below everything keeps the board at its full size.
    const std::int32_t bottom = rows_.empty() ? 0 : rows_.back().entry.score;
    rows_.push_back(BoardEntry{0, net::ListEntry{kDefaultEntryName, std::min<std::int32_t>(0, bottom)}});
    NameNewRows(kNoSave);
    changed_ = true;
    return removed;
}

void PendingBoard::Append(std::span<const net::ListEntry> entries) {
    for (const auto& entry : entries) {
        rows_.push_back(BoardEntry{0, entry});
    }
    NameNewRows(kNoSave);
}

std::vector<NextBoardRow> PendingBoard::Next(std::span<const std::int64_t> saveIds) const {
    std::vector<NextBoardRow> next;
    next.reserve(rows_.size());
    for (const auto& row : rows_) {
        if (row.id < kFirstPendingId) {
            next.push_back(NextBoardRow{row, 0});
            continue;
        }
        const std::size_t save = saveOfPending_[static_cast<std::size_t>(row.id - kFirstPendingId)];
        next.push_back(NextBoardRow{BoardEntry{0, row.entry}, save < saveIds.size() ? saveIds[save] : 0});
    }
    return next;
}

} // namespace service
