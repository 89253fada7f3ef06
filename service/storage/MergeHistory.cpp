/*
 * Keeps a bounded list of the best rows while history is added piece by piece. Add lets the list
 * grow to 800 rows before folding it, and Folded always folds once more, so its result is sorted
 * and trimmed.
 */
#include "service/storage/MergeHistory.h"

#include <algorithm>

namespace service {
namespace {

constexpr std::size_t kMostRows = 2 * kUploadRows;

} // namespace

MergeHistory::MergeHistory(std::span<const net::ListEntry> issued) : rows_(issued.begin(), issued.end()) {
    Fold();
}

void MergeHistory::Add(std::span<const net::ListEntry> merged) {
    rows_.insert(rows_.end(), merged.begin(), merged.end());
    // Folded now and then, so a key's history is never held whole.
    if (rows_.size() >= 4 * kMostRows) {
        Fold();
    }
}

void MergeHistory::Fold() {
    // Stable, so ties keep their order of arrival through repeated folds.
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const net::ListEntry& a, const net::ListEntry& b) { return a.score > b.score; });
    if (rows_.size() <= kUploadRows) {
        return;
    }
    // If rows 100 to 103 share a score, 103 rows stay; the cap is 200.
    const std::int32_t lowest = rows_[kUploadRows - 1].score;
    std::size_t keep = kUploadRows;
    while (keep < rows_.size() && keep < kMostRows && rows_[keep].score == lowest) {
        ++keep;
    }
    rows_.resize(keep);
}

std::vector<net::ListEntry> MergeHistory::Folded() {
    Fold();
    return rows_;
}

} // namespace service
