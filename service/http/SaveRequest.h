#pragma once

#include "net/HighscoreList.h"
#include "service/http/RequestTarget.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

inline constexpr std::size_t kMaxNameBytes = 3;

struct SaveRequest {
    std::int32_t key = 0;
    std::vector<net::ListEntry> entries; // as uploaded, names decoded
};

struct SaveParse {
    std::optional<SaveRequest> request;
    std::string error; // why the save is refused, for the answer
};

// Reads key and scores of a save from its query: exactly one of each, exactly kBoardSize
// entries, names of at most kMaxNameBytes bytes once decoded with no comma or zero byte.
SaveParse ParseSaveRequest(const RequestTarget& target);

} // namespace service
