#include "bench/service/LauncherTraffic.h"

#include "net/Requests.h"

#include <algorithm>
#include <limits>

namespace bench {

std::optional<std::string> PadToBlock(std::string_view request, std::size_t blockSize) {
    if (request.size() > blockSize) {
        return std::nullopt;
    }
    std::string block(blockSize, '\0');
    std::copy(request.begin(), request.end(), block.begin());
    return block;
}

std::optional<std::string> DirectoryBlock() {
    return PadToBlock(net::DirectoryRequest(), net::kRequestBlockSize);
}

std::optional<std::string> DownloadBlock(std::string_view scriptPath) {
    return PadToBlock(net::DownloadRequest(scriptPath), net::kRequestBlockSize);
}

std::optional<std::string> NewTopScoreSaveBlock(std::string_view scriptPath, const net::DownloadedList& downloaded,
                                                unsigned tag) {
    scores::HighscoreTable table = downloaded.entries;
    const std::int32_t top = table.back().Score;
    if (top == std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt; // no higher score left to make
    }
    std::rotate(table.begin(), table.begin() + 1, table.end());
    table.back() = scores::HighscoreEntry{top + 1, 'L', 'D', static_cast<std::int32_t>('A' + tag % 26)};
    return PadToBlock(net::UploadRequest(scriptPath, downloaded.key, table), net::kUploadBlockSize);
}

std::optional<unsigned> ReplyStatus(std::string_view reply) {
    if (!reply.starts_with("HTTP/")) {
        return std::nullopt;
    }
    const auto space = reply.find(' ');
    if (space == std::string_view::npos || reply.size() < space + 4) {
        return std::nullopt;
    }
    unsigned status = 0;
    for (const char c : reply.substr(space + 1, 3)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        status = status * 10 + static_cast<unsigned>(c - '0');
    }
    return status;
}

} // namespace bench
