/*
 * Checks how scores not yet on the server are found and carried over to a newer list. One function
 * subtracts the list last exchanged from the table in "data", and another ranks the remaining rows
 * into a fresh table, which keeps its fixed size by losing its lowest rows. A third compares
 * scores alone. The cases share one rising board, so expected positions can be worked out from the
 * index.
 */
#include "client/UnsentRows.h"

#include "net/Requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using scores::HighscoreEntry;
using scores::HighscoreTable;

// Builds a table row from up to three characters; unused letters stay 0, and further characters
// are ignored.
HighscoreEntry Row(const std::string& name, std::int32_t score) {
    HighscoreEntry entry{score, 0, 0, 0};
    std::int32_t* letters[] = {&entry.Letter1, &entry.Letter2, &entry.Letter3};
    // Going through signed char gives bytes above 127 the same negative value whether or not plain
    // char is signed.
    for (std::size_t i = 0; i < name.size() && i < 3; ++i)
        *letters[i] = static_cast<signed char>(name[i]);
    return entry;
}

// A rising table: 100 + 10k under "Bk" for k = 0 ... 99.
HighscoreTable Board() {
    HighscoreTable table{};
    // Names repeat after ten rows but scores do not, so no two rows are equal; index 0 holds 100
    // and index 99 holds 1090.
    for (std::size_t k = 0; k < table.size(); ++k)
        table[k] = Row("B" + std::to_string(k % 10), static_cast<std::int32_t>(100 + 10 * k));
    return table;
}

std::vector<net::ListEntry> Rows(std::vector<HighscoreEntry> entries) {
    std::vector<net::ListEntry> rows;
    for (const HighscoreEntry& entry : entries)
        rows.push_back({net::UploadName(entry), entry.Score});
    return rows;
}

TEST(UnsentRows, DataMinusTheListLastExchangedAsMultisets) {
    const HighscoreTable board = Board();
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, HighscoreEntry>> changes; // index in "data", its new row
        std::vector<HighscoreEntry> unsent;
    };
    // Rows cancel one for one: with board[99] also written at index 0, "data" holds it twice and
    // the list once, so one copy is left over.
    const Case cases[] = {
        {"nothing played", {}, {}},
        {"a new top score", {{99, Row("ACE", 5000)}}, {Row("ACE", 5000)}},
        {"the same name and score twice: one more than exchanged", {{0, board[99]}}, {board[99]}},
        {"rows moved to other places are not new", {{0, board[1]}, {1, board[0]}}, {}},
        {"a new name on an old score is new", {{50, Row("ZED", board[50].Score)}}, {Row("ZED", board[50].Score)}},
        {"letters beyond the name's end do not count",
         {{3,
           [&] {
               HighscoreEntry e = board[3];
               // Row 3 is "B3", so Letter3 goes from 0 to 256: a different number whose low byte
               // is still zero, leaving the name unchanged.
               e.Letter3 = e.Letter2 == 0 ? 0 : e.Letter3 + 256;
               return e;
           }()}},
         {}},
        {"two new rows keep the order of data",
         {{10, Row("LO", 1)}, {90, Row("HI", 9999)}},
         {Row("LO", 1), Row("HI", 9999)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HighscoreTable data = board;
        for (const auto& [index, row] : c.changes)
            data[index] = row;
        EXPECT_EQ(client::UnsentRows(data, net::ListRows(board)), c.unsent);
    }
}

TEST(UnsentRows, RebaseRanksTheNewRowsAndDropsTheLowest) {
    const HighscoreTable fresh = Board();
    const std::vector<HighscoreEntry> all(fresh.begin(), fresh.end());
    struct Case {
        const char* what;
        std::vector<HighscoreEntry> unsent;
        std::vector<HighscoreEntry> expected;
    };
    // Drops that many rows from the front, where the lowest scores are.
    const auto without = [&](std::size_t lowest) {
        return std::vector<HighscoreEntry>(all.begin() + lowest, all.end());
    };
    // The position counts after the drop. For two new rows 98 remain, 550 sits at 43, so 555 goes
    // in at 44; only then is 99 the end, where 9999 belongs.
    const auto with = [](std::vector<HighscoreEntry> rows, std::size_t at, HighscoreEntry row) {
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), row);
        return rows;
    };
    const Case cases[] = {
        {"nothing to add", {}, all},
        {"a new top", {Row("ACE", 5000)}, with(without(1), 99, Row("ACE", 5000))},
        // 555 goes above 550, which is at index 44 once the lowest row is gone.
        {"in the middle", {Row("MID", 555)}, with(without(1), 45, Row("MID", 555))},
        // The board ranks the older of equal scores first: the new 550 goes below the old one.
        {"equal to a row", {Row("EQ", 550)}, with(without(1), 44, Row("EQ", 550))},
        {"lower than every row", {Row("LOW", 5)}, all},
        {"equal to the lowest row", {Row("LOW", 100)}, all},
        {"a row the list already has", {fresh[70]}, all},
        {"held once, unsent twice", {fresh[70], fresh[70]}, with(without(1), 69, fresh[70])},
        {"two new rows",
         {Row("HI", 9999), Row("MID", 555)},
         with(with(without(2), 44, Row("MID", 555)), 99, Row("HI", 9999))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HighscoreTable rebased = client::RebaseOnto(fresh, c.unsent);
        // Compared first as names and scores, then as raw entries, so a failure of the second
        // alone points to the letter values.
        EXPECT_EQ(Rows({rebased.begin(), rebased.end()}), Rows(c.expected));
        EXPECT_EQ(std::vector<HighscoreEntry>(rebased.begin(), rebased.end()), c.expected);
    }
}

TEST(UnsentRows, SameScoresLooksAtScoresOnlyIndexByIndex) {
    const HighscoreTable board = Board();
    std::vector<net::ListEntry> rows = net::ListRows(board);
    EXPECT_TRUE(client::SameScores(board, rows));
    rows[7].name = "XYZ";
    EXPECT_TRUE(client::SameScores(board, rows));
    rows[99].score += 1;
    EXPECT_FALSE(client::SameScores(board, rows));
    // Removes the very row whose score was changed, so the 99 left all match and only the length
    // can make the answer false.
    rows.pop_back();
    EXPECT_FALSE(client::SameScores(board, rows));
}

} // namespace
