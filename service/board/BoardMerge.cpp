#include "service/board/BoardMerge.h"

#include <algorithm>
#include <string>
#include <utility>

namespace service {
namespace {

// By score, then name: the score tells most pairs apart without reading a name.
bool PairLess(const net::ListEntry& a, const net::ListEntry& b) {
    return a.score != b.score ? a.score < b.score : a.name < b.name;
}

bool SamePair(const net::ListEntry& a, const net::ListEntry& b) {
    return a.score == b.score && a.name == b.name;
}

std::vector<const net::ListEntry*> SortedPairs(std::span<const net::ListEntry> list) {
    std::vector<const net::ListEntry*> sorted;
    sorted.reserve(list.size());
    for (const auto& entry : list) {
        sorted.push_back(&entry);
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return PairLess(*a, *b); });
    return sorted;
}

// The copies of `entry` in `sorted` from `at` on, where the pairs before `entry` were passed
// already; `at` moves past them.
std::size_t CopiesFrom(const std::vector<const net::ListEntry*>& sorted, std::size_t& at, const net::ListEntry& entry) {
    while (at < sorted.size() && PairLess(*sorted[at], entry)) {
        ++at;
    }
    std::size_t copies = 0;
    for (; at < sorted.size() && SamePair(*sorted[at], entry); ++at) {
        ++copies;
    }
    return copies;
}

} // namespace

// Every save runs this on the writer's thread: the three lists are sorted once and walked
// together, with no allocation per entry.
std::vector<net::ListEntry> NewEntries(std::span<const net::ListEntry> upload, std::span<const net::ListEntry> issued,
                                       std::span<const net::ListEntry> last) {
    // The upload's positions by pair, and each pair's copies in upload order.
    std::vector<std::size_t> order(upload.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&upload](std::size_t a, std::size_t b) { return PairLess(upload[a], upload[b]); });
    const auto knownIssued = SortedPairs(issued);
    const auto knownLast = SortedPairs(last);
    std::vector<bool> isNew(upload.size(), false);
    std::size_t atIssued = 0;
    std::size_t atLast = 0;
    for (std::size_t first = 0; first < order.size();) {
        const auto& entry = upload[order[first]];
        std::size_t end = first + 1;
        while (end < order.size() && SamePair(upload[order[end]], entry)) {
            ++end;
        }
        // Known to the key: as many copies as the more of the two lists hold. The copies beyond
        // are new, counted from the upload's first.
        const std::size_t known =
            std::max(CopiesFrom(knownIssued, atIssued, entry), CopiesFrom(knownLast, atLast, entry));
        for (std::size_t i = first; i + known < end; ++i) {
            isNew[order[i]] = true;
        }
        first = end;
    }
    std::vector<net::ListEntry> added;
    for (std::size_t i = 0; i < upload.size(); ++i) {
        if (isNew[i]) {
            added.push_back(upload[i]);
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
