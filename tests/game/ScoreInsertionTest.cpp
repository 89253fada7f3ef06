/*
 * Checks how a new result enters the table of 100 entries, which rises from the lowest score at
 * entry 0 to the best at entry 99. Each case inserts one result into a copy of its table and
 * compares the outcome with the untouched original, entry by entry. A last test makes ten
 * insertions in a row and checks that the order still holds.
 */
#include "game/ScoreInsertion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using scores::DefaultHighscoreTable;
using scores::HighscoreEntry;
using scores::HighscoreTable;

namespace {

struct InsertionCase {
    const char* label;
    HighscoreTable table;
    std::int32_t score;
    std::string name;
    // Empty when the result does not get in; the table must then stay exactly as it was, and
    // `inserted` is not looked at.
    std::optional<std::size_t> place;
    HighscoreEntry inserted; // what lands at `place`
};

std::ostream& operator<<(std::ostream& out, const InsertionCase& c) {
    return out << c.label;
}

HighscoreTable AllScores(std::int32_t score) {
    HighscoreTable table = DefaultHighscoreTable();
    for (auto& entry : table) {
        entry.Score = score;
    }
    return table;
}

// Scores run from -100 at entry 0 to -1 at entry 99, so -50 ties with entry 50 and must land
// there.
HighscoreTable NegativeScores() {
    HighscoreTable table = DefaultHighscoreTable();
    for (std::size_t k = 0; k < table.size(); ++k) {
        table[k].Score = static_cast<std::int32_t>(k) - 100;
    }
    return table;
}

const HighscoreTable kDefault = DefaultHighscoreTable();

class InsertHighscoreTest : public testing::TestWithParam<InsertionCase> {};

} // namespace

TEST_P(InsertHighscoreTest, PlacesEntryShiftsLowerOnesAndDropsTheLowest) {
    const InsertionCase& c = GetParam();
    HighscoreTable table = c.table;

    const auto place = vornask::InsertHighscore(table, c.score, c.name);

    ASSERT_EQ(place, c.place);
    if (!place) {
        EXPECT_EQ(table, c.table);
        return;
    }
    EXPECT_EQ(table[*place], c.inserted);
    // The new entry makes room downwards: for place 50, old entries 1 to 50 move to 0 to 49 and
    // old entry 0 is lost. Entries above the place keep their index.
    for (std::size_t k = 0; k < *place; ++k) {
        EXPECT_EQ(table[k], c.table[k + 1]) << "entry " << k << " should have moved down one";
    }
    for (std::size_t k = *place + 1; k < table.size(); ++k) {
        EXPECT_EQ(table[k], c.table[k]) << "entry " << k << " should be untouched";
    }
}

// In the default table entry k has score k, so a score of 50 ties with entry 50, takes its place
// and pushes the older one down to 49. A result must beat entry 0 to get in: among equal scores of
// 500 another 500 is turned away, while 501 goes to the top. Cases are named by index because the
// labels hold spaces, which test names may not.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertHighscoreTest,
    testing::Values(InsertionCase{"new top", kDefault, 1000, "ZED", 99, {1000, 'Z', 'E', 'D'}},
                    InsertionCase{"tie goes above the older entry", kDefault, 50, "AMY", 50, {50, 'A', 'M', 'Y'}},
                    InsertionCase{"just above the lowest", kDefault, 1, "LOW", 1, {1, 'L', 'O', 'W'}},
                    InsertionCase{"equal to the lowest", kDefault, 0, "NOP", std::nullopt, {}},
                    InsertionCase{"below the lowest", kDefault, -5, "NOP", std::nullopt, {}},
                    InsertionCase{"name cut to three letters", kDefault, 70, "ABCDEF", 70, {70, 'A', 'B', 'C'}},
                    InsertionCase{"short name padded with 0", kDefault, 70, "X", 70, {70, 'X', 0, 0}},
                    InsertionCase{"empty name", kDefault, 70, "", 70, {70, 0, 0, 0}},
                    InsertionCase{"Latin-1 letters stay positive", kDefault, 70, "\xE9\xFF", 70, {70, 0xE9, 0xFF, 0}},
                    InsertionCase{"all equal: no place for the same", AllScores(500), 500, "EQ", std::nullopt, {}},
                    InsertionCase{
                        "all equal: one more goes to the top", AllScores(500), 501, "UP", 99, {501, 'U', 'P', 0}},
                    InsertionCase{"negative scores", NegativeScores(), -50, "NEG", 50, {-50, 'N', 'E', 'G'}}),
    [](const testing::TestParamInfo<InsertionCase>& info) { return "case" + std::to_string(info.index); });

TEST(InsertHighscore, KeepsRisingOrderOverManyInsertions) {
    HighscoreTable table = DefaultHighscoreTable();
    for (std::int32_t score : {300, 142, 142, 199, 101, 250, 300, 5000, 160, 100}) {
        vornask::InsertHighscore(table, score, "ORD");
    }
    for (std::size_t k = 1; k < table.size(); ++k) {
        // Equal neighbours are allowed, since 300 and 142 are each inserted twice and also tie
        // with each other's copies only.
        EXPECT_LE(table[k - 1].Score, table[k].Score) << "at entry " << k;
    }
    EXPECT_EQ(table[99].Score, 5000);
    EXPECT_EQ(table[0].Score, 10); // ten insertions pushed out scores 0 to 9
}
