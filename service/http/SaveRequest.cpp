#include "service/http/SaveRequest.h"

#include "net/PercentEncoding.h"
#include "net/Requests.h"
#include "net/WholeNumber.h"
#include "service/board/BoardMerge.h"

namespace service {
namespace {

SaveParse Refuse(std::string why) {
    return SaveParse{std::nullopt, std::move(why)};
}

// Every score field a plain decimal and exactly two fields an entry: checked on the raw text,
// before any decoding, so nothing lenient slips through.
std::string CheckRawFields(std::string_view scores) {
    std::size_t fields = 0;
    std::size_t start = 0;
    while (true) {
        const auto comma = scores.find(',', start);
        const auto length = comma == std::string_view::npos ? std::string_view::npos : comma - start;
        const auto field = scores.substr(start, length);
        if (fields % 2 == 1 && !net::ParseWholeNumber<std::int32_t>(field)) {
            return "score " + std::to_string(fields / 2 + 1) + " is not a signed 32-bit decimal";
        }
        ++fields;
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    if (fields != 2 * kBoardSize) {
        return "expected " + std::to_string(kBoardSize) + " entries";
    }
    return {};
}

std::string CheckNames(const std::vector<net::ListEntry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& name = entries[i].name;
        if (name.size() > kMaxNameBytes) {
            return "name " + std::to_string(i + 1) + " is longer than 3 bytes";
        }
        if (name.find(',') != std::string::npos || name.find('\0') != std::string::npos) {
            return "name " + std::to_string(i + 1) + " holds a comma or a zero byte";
        }
    }
    return {};
}

} // namespace

SaveParse ParseSaveRequest(const RequestTarget& target) {
    bool duplicate = false;
    const auto rawKey = OnlyParameter(target, "key", duplicate);
    const auto rawScores = OnlyParameter(target, "scores", duplicate);
    if (duplicate) {
        return Refuse("key or scores given twice");
    }
    if (!rawKey || !rawScores) {
        return Refuse("key and scores are required");
    }
    const auto keyText = net::PercentDecode(*rawKey);
    const auto key = keyText ? net::ParseWholeNumber<std::int32_t>(*keyText) : std::nullopt;
    if (!key) {
        return Refuse("the key is not a signed 32-bit decimal");
    }
    if (auto why = CheckRawFields(*rawScores); !why.empty()) {
        return Refuse(std::move(why));
    }
    auto entries = net::ParseUploadScoreList(*rawScores);
    if (!entries) {
        return Refuse("malformed score list (bad percent-escape?)");
    }
    if (entries->size() != kBoardSize) {
        return Refuse("expected " + std::to_string(kBoardSize) + " entries");
    }
    if (auto why = CheckNames(*entries); !why.empty()) {
        return Refuse(std::move(why));
    }
    return SaveParse{SaveRequest{*key, std::move(*entries)}, {}};
}

} // namespace service
