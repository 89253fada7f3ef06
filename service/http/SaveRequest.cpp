/*
 * Turns the query of a save into a key and a score list, or into a sentence saying why it is
 * refused. The checks run from cheap to detailed and stop at the first failure, so the error names
 * one problem even when there are several.
 */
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

// What the client is told about a score list the shared parse refused.
std::string ScoreListRefusal(const net::ScoreListFault& fault) {
    switch (fault.kind) {
    case net::ScoreListFault::Kind::BadScore:
        // Entries are counted from 0 in the fault and from 1 in the message: entry 0 is reported
        // as "score 1".
        return "score " + std::to_string(fault.entry + 1) + " is not a signed 32-bit decimal";
    case net::ScoreListFault::Kind::WrongCount:
        return "expected " + std::to_string(kBoardSize) + " entries";
    case net::ScoreListFault::Kind::BadEscape:
        break;
    }
    return "malformed score list (bad percent-escape?)";
}

std::string CheckNames(const std::vector<net::ListEntry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& name = entries[i].name;
        if (name.size() > kMaxNameBytes) {
            // The message spells the limit out, so it changes together with kMaxNameBytes.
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
    // Both lookups share the flag, so a repeat of either name ends here, before a value is chosen.
    if (duplicate) {
        return Refuse("key or scores given twice");
    }
    if (!rawKey || !rawScores) {
        return Refuse("key and scores are required");
    }
    const auto keyText = net::PercentDecode(*rawKey);
    // The key is percent-decoded before it is parsed, so "%2D5" reads as -5; a bad escape and a
    // bad number get the same answer.
    const auto key = keyText ? net::ParseWholeNumber<std::int32_t>(*keyText) : std::nullopt;
    if (!key) {
        return Refuse("the key is not a signed 32-bit decimal");
    }
    auto list = net::ReadUploadScoreList(*rawScores, kBoardSize);
    if (list.fault) {
        return Refuse(ScoreListRefusal(*list.fault));
    }
    if (auto why = CheckNames(list.entries); !why.empty()) {
        return Refuse(std::move(why));
    }
    return SaveParse{SaveRequest{*key, std::move(list.entries)}, {}};
}

} // namespace service
