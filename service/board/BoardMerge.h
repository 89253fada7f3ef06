#pragma once

#include "net/HighscoreList.h"
#include "service/storage/StoreRecords.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace service {

inline constexpr std::size_t kBoardSize = 100;

struct MergeResult {
    // The upload's new entries, in upload order: they join the board and the key's merged set.
    std::vector<net::ListEntry> added;
    // The board afterwards, best first (at most kBoardSize rows); new rows carry id 0.
    std::vector<BoardEntry> board;
};

// The upload's new entries: `upload` minus `issued` minus `merged`, all taken as multisets of
// (name, score) pairs. Kept in upload order.
std::vector<net::ListEntry> NewEntries(std::span<const net::ListEntry> upload, std::span<const net::ListEntry> issued,
                                       std::span<const net::ListEntry> merged);

// Best first: higher score, then the older entry (smaller id; new rows after all stored rows,
// in the order given). So a new score must beat the last row's score to push it out.
std::vector<BoardEntry> RankBoard(std::span<const BoardEntry> board, std::span<const net::ListEntry> newcomers,
                                  std::size_t capacity = kBoardSize);

// The whole merge of one save under one key: `issued` is the list handed out with the key,
// `merged` what earlier saves under the key already added, `board` the current board.
MergeResult MergeUpload(std::span<const BoardEntry> board, std::span<const net::ListEntry> issued,
                        std::span<const net::ListEntry> merged, std::span<const net::ListEntry> upload);

} // namespace service
