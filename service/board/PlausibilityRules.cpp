#include "service/board/PlausibilityRules.h"

#include <algorithm>
#include <map>
#include <utility>

namespace service {
namespace {

std::uint32_t Bit(PlausibilityRule rule) {
    return static_cast<std::uint32_t>(rule);
}

bool AboveTop(std::span<const net::ListEntry> added, std::int32_t top, std::uint32_t factor) {
    if (top <= 0) {
        return false; // no score is a factor above nothing
    }
    const std::int64_t limit = std::int64_t{top} * factor;
    return std::ranges::any_of(added, [&](const net::ListEntry& entry) { return entry.score > limit; });
}

} // namespace

std::vector<net::ListEntry> MissingRows(std::span<const net::ListEntry> issued, std::span<const net::ListEntry> last,
                                        std::span<const net::ListEntry> upload) {
    if (upload.empty()) {
        return {};
    }
    const auto lowest =
        std::ranges::min_element(upload, {}, [](const net::ListEntry& entry) { return entry.score; })->score;
    using Pair = std::pair<std::string, std::int32_t>;
    // Copies of each pair above the lowest score: what the key knew (the more of its two lists)
    // less what the upload holds.
    std::map<Pair, std::pair<std::int64_t, std::int64_t>> known;
    for (const auto& entry : issued) {
        if (entry.score > lowest) {
            ++known[{entry.name, entry.score}].first;
        }
    }
    for (const auto& entry : last) {
        if (entry.score > lowest) {
            ++known[{entry.name, entry.score}].second;
        }
    }
    std::map<Pair, std::int64_t> lacking;
    for (const auto& [pair, counts] : known) {
        lacking[pair] = std::max(counts.first, counts.second);
    }
    for (const auto& entry : upload) {
        if (const auto found = lacking.find({entry.name, entry.score}); found != lacking.end()) {
            --found->second;
        }
    }
    std::vector<net::ListEntry> missing;
    for (const auto& [pair, count] : lacking) {
        for (std::int64_t i = 0; i < count; ++i) {
            missing.push_back(net::ListEntry{pair.first, pair.second});
        }
    }
    std::ranges::stable_sort(missing, std::ranges::greater{}, [](const net::ListEntry& entry) { return entry.score; });
    return missing;
}

SaveEvidence CheckSave(const PlausibilitySettings& settings, std::span<const net::ListEntry> added,
                       std::optional<std::int32_t> top, std::span<const net::ListEntry> issued,
                       std::span<const net::ListEntry> last, std::span<const net::ListEntry> upload,
                       std::uint32_t recentSaves) {
    SaveEvidence evidence;
    if (settings.scoreCeiling > 0 &&
        std::ranges::any_of(added, [&](const net::ListEntry& entry) { return entry.score > settings.scoreCeiling; })) {
        evidence.rules |= Bit(PlausibilityRule::ScoreCeiling);
    }
    if (settings.aboveTopFactor > 0 && top && AboveTop(added, *top, settings.aboveTopFactor)) {
        evidence.rules |= Bit(PlausibilityRule::AboveTop);
    }
    if (settings.maxNewRows > 0 && added.size() > settings.maxNewRows) {
        evidence.rules |= Bit(PlausibilityRule::ManyRows);
    }
    if (settings.changedRows) {
        evidence.missing = MissingRows(issued, last, upload);
        if (!evidence.missing.empty()) {
            evidence.rules |= Bit(PlausibilityRule::ChangedRows);
        }
    }
    if (settings.burstSaves > 0 && recentSaves > settings.burstSaves) {
        evidence.rules |= Bit(PlausibilityRule::SaveBurst);
    }
    return evidence;
}

std::string_view RuleName(PlausibilityRule rule) {
    switch (rule) {
    case PlausibilityRule::ScoreCeiling:
        return "score-ceiling";
    case PlausibilityRule::AboveTop:
        return "above-top";
    case PlausibilityRule::ManyRows:
        return "many-rows";
    case PlausibilityRule::ChangedRows:
        return "changed-rows";
    case PlausibilityRule::SaveBurst:
        return "save-burst";
    }
    return "unknown";
}

std::optional<PlausibilityRule> RuleNamed(std::string_view name) {
    for (const auto rule : kPlausibilityRules) {
        if (RuleName(rule) == name) {
            return rule;
        }
    }
    return std::nullopt;
}

std::string RuleNames(std::uint32_t rules) {
    std::string names;
    for (const auto rule : kPlausibilityRules) {
        if ((rules & Bit(rule)) != 0) {
            names += names.empty() ? "" : ",";
            names += RuleName(rule);
        }
    }
    return names;
}

} // namespace service
