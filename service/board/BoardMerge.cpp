#include "service/board/BoardMerge.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

namespace service {
namespace {

using Pair = std::pair<std::string, std::int32_t>;

Pair KeyOf(const net::ListEntry& entry) {
    return {entry.name, entry.score};
}

} // namespace

std::vector<net::ListEntry> NewEntries(std::span<const net::ListEntry> upload, std::span<const net::ListEntry> issued,
                                       std::span<const net::ListEntry> last) {
    // Copies of each pair known to the key: the more of the two lists hold.
    std::map<Pair, std::pair<std::int64_t, std::int64_t>> known;
    for (const auto& entry : issued) {
        ++known[KeyOf(entry)].first;
    }
    for (const auto& entry : last) {
        ++known[KeyOf(entry)].second;
    }
    // How many copies of each pair the upload holds beyond what is already known.
    std::map<Pair, std::int64_t> surplus;
    for (const auto& entry : upload) {
        ++surplus[KeyOf(entry)];
    }
    for (const auto& [pair, counts] : known) {
        surplus[pair] -= std::max(counts.first, counts.second);
    }
    std::vector<net::ListEntry> added;
    for (const auto& entry : upload) {
        auto& left = surplus[KeyOf(entry)];
        if (left > 0) {
            added.push_back(entry);
            --left;
        }
    }
    return added;
}

std::vector<BoardEntry> RankBoard(std::span<const BoardEntry> board, std::span<const net::ListEntry> newcomers,
                                  std::size_t capacity) {
    std::vector<BoardEntry> ranked(board.begin(), board.end());
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const BoardEntry& a, const BoardEntry& b) { return a.id < b.id; });
    for (const auto& entry : newcomers) {
        ranked.push_back(BoardEntry{0, entry});
    }
    // Stable: rows of equal score keep the age order built above.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const BoardEntry& a, const BoardEntry& b) { return a.entry.score > b.entry.score; });
    if (ranked.size() > capacity) {
        ranked.resize(capacity);
    }
    return ranked;
}

MergeResult MergeUpload(std::span<const BoardEntry> board, std::span<const net::ListEntry> issued,
                        std::span<const net::ListEntry> last, std::span<const net::ListEntry> upload) {
    MergeResult result;
    result.added = NewEntries(upload, issued, last);
    result.board = RankBoard(board, result.added);
    return result;
}

} // namespace service
