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
    // The upload's new entries, in upload order: they join the board.
    std::vector<net::ListEntry> added;
    // The board afterwards, best first (at most kBoardSize rows); new rows carry id 0.
    std::vector<BoardEntry> board;
};

// The upload's new entries: `upload` minus the larger, pair by pair, of `issued` and `last`, all
// taken as multisets of (name, score) pairs. Kept in upload order.
//
// `last` is the key's last accepted upload. A launcher's list only ever gains its new scores
// and loses its lowest rows, so every row of its next upload is either new or was in the list
// it was handed or in what it sent last; a resent upload adds nothing. Comparing with these two
// lists only, not with everything the key ever added, keeps a save's work bounded by the size
// of a board whatever the key did before.
std::vector<net::ListEntry> NewEntries(std::span<const net::ListEntry> upload, std::span<const net::ListEntry> issued,
                                       std::span<const net::ListEntry> last);

// Best first: higher score, then the older entry (smaller id; new rows after all stored rows,
// in the order given). So a new score must beat the last row's score to push it out.
std::vector<BoardEntry> RankBoard(std::span<const BoardEntry> board, std::span<const net::ListEntry> newcomers,
                                  std::size_t capacity = kBoardSize);

// The whole merge of one save under one key: `issued` is the list handed out with the key,
// `last` the key's last accepted upload (empty before its first), `board` the current board.
MergeResult MergeUpload(std::span<const BoardEntry> board, std::span<const net::ListEntry> issued,
                        std::span<const net::ListEntry> last, std::span<const net::ListEntry> upload);

} // namespace service
