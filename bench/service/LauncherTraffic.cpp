/*
 * Builds each request with the net helpers and pads it to a fixed block size.
 */
#include "bench/service/LauncherTraffic.h"

#include "net/Requests.h"

#include <algorithm>
#include <limits>

namespace bench {

std::optional<std::string> DirectoryBlock() {
    return net::PadToBlock(net::DirectoryRequest(), net::kRequestBlockSize);
}

std::optional<std::string> DownloadBlock(std::string_view scriptPath) {
    return net::PadToBlock(net::DownloadRequest(scriptPath), net::kRequestBlockSize);
}

std::optional<std::string> NewTopScoreSaveBlock(std::string_view scriptPath, const net::DownloadedList& downloaded,
                                                unsigned tag) {
    scores::HighscoreTable table = downloaded.entries;
    const std::int32_t top = table.back().Score;
    if (top == std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt; // no higher score left to make
    }
    // The lowest entry moves to the end and is overwritten there, which keeps the size and the
    // rising order: scores 10, 20, 30 become 20, 30, 31. Tag 27 gives the letters L, D, B.
    std::rotate(table.begin(), table.begin() + 1, table.end());
    table.back() = scores::HighscoreEntry{top + 1, 'L', 'D', static_cast<std::int32_t>('A' + tag % 26)};
    return net::PadToBlock(net::UploadRequest(scriptPath, downloaded.key, table), net::kUploadBlockSize);
}

} // namespace bench
