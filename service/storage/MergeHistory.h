#pragma once

#include "net/HighscoreList.h"

#include <cstddef>
#include <span>
#include <vector>

namespace service {

// Rows a launcher's list holds, and so an upload: a board's size.
inline constexpr std::size_t kUploadRows = 100;

// Folds what a database of an older layout kept for a key (everything merged under it, in the
// order it came) into the stand-in for the key's last upload the merge needs now.
//
// The launcher's list is the best kUploadRows of the list it was handed and the scores it added
// since, and each of those was merged under the key, so its next upload holds nothing beyond
// the best rows of both together but new scores. Rows tied with the last kept score stay too
// (the game may have ranked ties otherwise), up to twice a list in all so that a pile of equal
// scores cannot make it large. Adding rows to a folded list and folding again keeps the same
// rows as folding everything at once, so a long history can be folded a piece at a time.
class MergeHistory {
public:
    explicit MergeHistory(std::span<const net::ListEntry> issued);

    void Add(std::span<const net::ListEntry> merged);

    // Best first; rows of equal score in the order they came (the handed list first).
    std::vector<net::ListEntry> Folded();

private:
    void Fold();

    std::vector<net::ListEntry> rows_;
};

} // namespace service
