#include "ServiceTestSupport.h"

#include "service/board/PlausibilityRules.h"
#include "service/board/SaveBursts.h"

#include <gtest/gtest.h>

namespace service::test {
namespace {

// What a launcher may send under a key, and what it cannot: rows above its lowest that it was
// handed (or sent before) must all still be there.
TEST(MissingRowsTest, OnlyRowsAboveTheLowestThatWentMissingCount) {
    const Entries issued = DefaultList();
    const Entries sent = Played(issued, {{"ME", 500}});
    struct Case {
        const char* what;
        Entries last;
        Entries upload;
        Entries missing;
    };
    const Case cases[] = {
        {"a new score; the lowest makes way", {}, Played(issued, {{"ME", 50}}), {}},
        {"a resend", {}, issued, {}},
        {"the next game keeps what the last upload sent", sent, Played(sent, {{"ME", 600}}), {}},
        {"a new score equal to the lowest row", {}, Played(issued, {{"ME", 1}}), {}},
        // Equal scores may sit either side of the new one: ABC 1 and ME 1 tie at the bottom.
        {"the lowest row's twin goes instead", {}, Swap(issued, {{"ABC", 1}, {"ABC", 0}}, {{"ME", 1}, {"ABC", 1}}), {}},
        {"a row above renamed", {}, Swap(issued, {{"ABC", 90}}, {{"CHT", 90}}), {{"ABC", 90}}},
        {"a row above raised", {}, Swap(issued, {{"ABC", 50}}, {{"ABC", 5000}}), {{"ABC", 50}}},
        {"a row sent last time dropped", sent, Played(issued, {{"ME", 600}}), {{"ME", 500}}},
        {"the list cut short", {}, Entries(issued.begin() + 10, issued.end()), {}},
        {"the list cut from the top", {}, Entries(issued.begin(), issued.end() - 2), {{"ABC", 99}, {"ABC", 98}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(P(MissingRows(issued, c.last, c.upload)), P(c.missing)) << c.what;
    }
    // Two rows tie for last place and one makes way for a new score: the game may drop either.
    const auto tied = Swap(issued, {{"ABC", 0}}, {{"XYZ", 1}});
    EXPECT_TRUE(MissingRows(tied, {}, Swap(tied, {{"ABC", 1}}, {{"ME", 5}})).empty());
    EXPECT_TRUE(MissingRows(tied, {}, Swap(tied, {{"XYZ", 1}}, {{"ME", 5}})).empty());
}

TEST(PlausibilityRulesTest, EachRuleTripsOnlyPastItsLimitAndOffTripsNothing) {
    PlausibilitySettings on;
    on.scoreCeiling = 1000;
    on.aboveTopFactor = 10;
    on.maxNewRows = 2;
    on.burstSaves = 5;
    const Entries issued = DefaultList();
    const auto bit = [](PlausibilityRule rule) { return static_cast<std::uint32_t>(rule); };
    struct Case {
        const char* what;
        Entries added;
        std::uint32_t recent;
        std::uint32_t rules;
    };
    const Case cases[] = {
        {"within every limit", {{"A", 990}, {"B", 1}}, 5, 0},
        {"above the ceiling, ten times the top",
         {{"A", 1001}},
         1,
         bit(PlausibilityRule::ScoreCeiling) | bit(PlausibilityRule::AboveTop)},
        {"more than ten times the top", {{"A", 991}}, 1, bit(PlausibilityRule::AboveTop)},
        {"three new rows", {{"A", 3}, {"B", 2}, {"C", 1}}, 1, bit(PlausibilityRule::ManyRows)},
        {"the sixth save in the window", {{"A", 1}}, 6, bit(PlausibilityRule::SaveBurst)},
    };
    for (const auto& c : cases) {
        const auto upload = Played(issued, c.added);
        EXPECT_EQ(CheckSave(on, c.added, 99, issued, {}, upload, c.recent).rules, c.rules) << c.what;
        PlausibilitySettings off;
        off.changedRows = false;
        off.burstSaves = 0;
        EXPECT_EQ(CheckSave(off, c.added, 99, issued, {}, upload, c.recent).rules, 0u) << c.what;
    }
    // No top to be a factor above: an empty board.
    EXPECT_EQ(CheckSave(on, Entries{{"A", 991}}, std::nullopt, {}, {}, Entries{{"A", 991}}, 1).rules, 0u);
    EXPECT_EQ(RuleNames(bit(PlausibilityRule::ScoreCeiling) | bit(PlausibilityRule::SaveBurst)),
              "score-ceiling,save-burst");
    for (const auto rule : kPlausibilityRules) {
        EXPECT_EQ(RuleNamed(RuleName(rule)), rule);
    }
}

TEST(SaveBurstsTest, CountsPerAddressOrSlash64WithinTheWindow) {
    SaveBursts bursts(600, 3);
    EXPECT_EQ(bursts.Count("2001:db8:1:2::7", 1000), 1u);
    EXPECT_EQ(bursts.Count("2001:db8:1:2::8", 1100), 2u); // the same /64
    EXPECT_EQ(bursts.Count("::ffff:192.0.2.7", 1100), 1u);
    EXPECT_EQ(bursts.Count("192.0.2.7", 1200), 2u);       // the same address written as IPv4
    EXPECT_EQ(bursts.Count("2001:db8:1:2::7", 1600), 1u); // a new window
    // Full of live windows, a newcomer starts afresh rather than growing the table.
    EXPECT_EQ(bursts.Count("10.0.0.1", 1601), 1u);
    EXPECT_EQ(bursts.Count("10.0.0.2", 1601), 1u);
    EXPECT_EQ(bursts.Count("10.0.0.1", 1602), 1u);
}

} // namespace
} // namespace service::test
