#include "service/board/PlausibilityRules.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace service {
namespace {

std::uint32_t Bit(PlausibilityRule rule) {
    return static_cast<std::uint32_t>(rule);
}

// A row of a list by reference, ordered best first and by name among equal scores.
struct Row {
    std::int32_t score;
    std::string_view name;
    bool operator<(const Row& other) const { return score != other.score ? score > other.score : name < other.name; }
};

std::vector<Row> RowsAbove(std::span<const net::ListEntry> list, std::int32_t lowest) {
    std::vector<Row> rows;
    rows.reserve(list.size());
    for (const auto& entry : list) {
        if (entry.score > lowest) {
            rows.push_back(Row{entry.score, entry.name});
        }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Both sorted; the rows of `a` left once each row of `b` has taken one equal to it.
std::vector<Row> Minus(const std::vector<Row>& a, const std::vector<Row>& b) {
    std::vector<Row> left;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(left));
    return left;
}

// Both sorted; each row as many times as the one of the two that holds it more often.
std::vector<Row> MostOfEach(const std::vector<Row>& a, const std::vector<Row>& b) {
    std::vector<Row> most;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(most));
    return most;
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
    // Every save runs this on the thread that merges saves: sorted views of the rows above the
    // lowest score, compared by merging, copy no name and build no tree.
    const auto issuedRows = RowsAbove(issued, lowest);
    const auto uploadRows = RowsAbove(upload, lowest);
    auto lacking = Minus(issuedRows, uploadRows);
    if (!last.empty()) {
        // What the key knew is the more copies of its two lists: so is what it lacks.
        lacking = MostOfEach(lacking, Minus(RowsAbove(last, lowest), uploadRows));
    }
    std::vector<net::ListEntry> missing;
    missing.reserve(lacking.size());
    for (const auto& row : lacking) {
        missing.push_back(net::ListEntry{std::string(row.name), row.score});
    }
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
