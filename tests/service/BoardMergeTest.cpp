/*
 * Tests how an uploaded list is merged into the board. NewEntries decides which uploaded rows are
 * new by comparing them with the list issued to the key and with the key's last upload;
 * MergeUpload puts those on the board, and RankBoard orders rows and keeps the older one ahead on
 * ties. MergeHistory folds a key's long past into a short list that can still stand in for the
 * last upload. Lists go in rising order, while boards come back best first, and a row with id 0 is
 * one that storage has not numbered yet.
 */
#include "ServiceTestSupport.h"

#include "service/board/BoardMerge.h"
#include "service/storage/MergeHistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace service::test {
namespace {

// The default board as stored: best first, the older row (smaller id) ahead on equal scores.
std::vector<BoardEntry> StoredBoard(const Entries& rising) {
    std::vector<BoardEntry> board;
    // Ids follow the order of the input, so for the default list ABC 0 gets id 1 and ABC 99 gets
    // id 100.
    std::int64_t id = 1;
    for (const auto& entry : rising) {
        board.push_back(BoardEntry{id++, entry});
    }
    // Ranking with no new entries just sorts the stored rows.
    return RankBoard(board, {});
}

// One merge with its expected outcome. The first four lists go into MergeUpload in this order; the
// other fields are compared with what it returns.
struct MergeCase {
    const char* what;
    Entries board;      // rising, ids in this order
    Entries issued;     // what the key was handed out with
    // Empty for a key that has not saved yet, in which case the issued list alone decides what is
    // known.
    Entries lastUpload; // the key's last accepted upload
    Entries upload;
    Entries added;       // expected new entries
    // May be shorter than the board; the test compares as many rows as are given here.
    Entries top;         // expected first rows of the board afterwards
    // Shows which rows fell off the end: on the default board, ABC 1 in last place means that one
    // row, ABC 0, was pushed out.
    net::ListEntry last; // expected last row
};

class MergeTable : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTable, AddsEachNewScoreOnce) {
    const auto& c = GetParam();
    const auto result = MergeUpload(StoredBoard(c.board), c.issued, c.lastUpload, c.upload);
    EXPECT_EQ(P(result.added), P(c.added));
    // The boards here start with 100 rows, so a merge must end with the same number, whatever was
    // added.
    ASSERT_EQ(result.board.size(), kBoardSize);
    const auto rows = RowsOf(result.board);
    ASSERT_GE(rows.size(), c.top.size());
    EXPECT_EQ(P(Entries(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(c.top.size()))), P(c.top));
    EXPECT_EQ(P(rows.back()), P(c.last));
    // The table names the first rows and the last one; this covers the order of those between.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_GE(rows[i - 1].score, rows[i].score) << "rank " << i;
    }
}

// These three stay in this order, because the later ones are built from kDefault when the program
// starts.
const Entries kDefault = DefaultList();
const Entries kWithNew = Swap(kDefault, {{"ABC", 0}}, {{"NEW", 500}});
// Same rows as kWithNew, but in another role: this is a board that already holds the saved score,
// while kWithNew is an upload.
const Entries kBoardWithNew = Swap(kDefault, {{"ABC", 0}}, {{"NEW", 500}});

// The number of new copies is the upload's count less the larger of the two known counts. With X 7
// once in the issued list, twice in the last upload and three times in the upload, 3 - 2 = 1 copy
// is added; subtracting the sum, 1 + 2, would add none. Being new does not mean being shown: TIE 0
// is added, but ranks below the older ABC 0 as row 101 and drops off. When X 7, X 7 and Y 1000
// join, 103 rows are cut to 100, so ABC 0, 1 and 2 go and ABC 3 is last.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeTable,
    ::testing::Values(MergeCase{"new score joins and pushes out the lowest",
                                kDefault,
                                kDefault,
                                {},
                                kWithNew,
                                {{"NEW", 500}},
                                {{"NEW", 500}, {"ABC", 99}},
                                {"ABC", 1}},
                      MergeCase{"the same upload again adds nothing",
                                kBoardWithNew,
                                kDefault,
                                kWithNew,
                                kWithNew,
                                {},
                                {{"NEW", 500}, {"ABC", 99}},
                                {"ABC", 1}},
                      MergeCase{"a second game under the same key adds only its score",
                                kBoardWithNew,
                                kDefault,
                                kWithNew,
                                Swap(kWithNew, {{"ABC", 1}}, {{"TWO", 600}}),
                                {{"TWO", 600}},
                                {{"TWO", 600}, {"NEW", 500}, {"ABC", 99}},
                                {"ABC", 2}},
                      MergeCase{"an upload of the issued list adds nothing",
                                kDefault,
                                kDefault,
                                {},
                                kDefault,
                                {},
                                {{"ABC", 99}, {"ABC", 98}},
                                {"ABC", 0}},
                      MergeCase{"a player who got the list before another's save keeps both",
                                kBoardWithNew,
                                kDefault,
                                {},
                                Swap(kDefault, {{"ABC", 0}}, {{"OLD", 400}}),
                                {{"OLD", 400}},
                                {{"NEW", 500}, {"OLD", 400}, {"ABC", 99}},
                                {"ABC", 2}},
                      MergeCase{"local entries pushed out of the upload are not removed from the board",
                                kDefault,
                                kDefault,
                                {},
                                Swap(kDefault, {{"ABC", 0}, {"ABC", 1}, {"ABC", 2}}, {{"X", 7}, {"X", 7}, {"Y", 1000}}),
                                {{"X", 7}, {"X", 7}, {"Y", 1000}},
                                {{"Y", 1000}, {"ABC", 99}},
                                {"ABC", 3}},
                      MergeCase{"duplicates count as a multiset: one more copy is one new entry",
                                kDefault,
                                kDefault,
                                {},
                                Swap(kDefault, {{"ABC", 0}}, {{"ABC", 50}}),
                                {{"ABC", 50}},
                                {{"ABC", 99}},
                                {"ABC", 1}},
                      MergeCase{"a copy already sent under the key is not added again",
                                kDefault,
                                kDefault,
                                Swap(kDefault, {{"ABC", 0}}, {{"X", 7}}),
                                Swap(kDefault, {{"ABC", 0}, {"ABC", 1}}, {{"X", 7}, {"X", 7}}),
                                {{"X", 7}},
                                {{"ABC", 99}},
                                {"ABC", 1}},
                      MergeCase{"a row the last upload dropped but the issued list holds is still known",
                                kBoardWithNew,
                                kDefault,
                                kWithNew,
                                Swap(kDefault, {{"ABC", 1}}, {{"Y", 300}}),
                                {{"Y", 300}},
                                {{"NEW", 500}, {"Y", 300}, {"ABC", 99}},
                                {"ABC", 2}},
                      MergeCase{"copies count by the larger of the two lists, not their sum",
                                kDefault,
                                Swap(kDefault, {{"ABC", 0}}, {{"X", 7}}),
                                Swap(kDefault, {{"ABC", 0}, {"ABC", 1}}, {{"X", 7}, {"X", 7}}),
                                Swap(kDefault, {{"ABC", 0}, {"ABC", 1}, {"ABC", 2}}, {{"X", 7}, {"X", 7}, {"X", 7}}),
                                {{"X", 7}},
                                {{"ABC", 99}},
                                {"ABC", 1}},
                      MergeCase{"more copies in the issued list than in the last upload cover the upload",
                                kDefault,
                                Swap(kDefault, {{"ABC", 0}, {"ABC", 1}}, {{"X", 7}, {"X", 7}}),
                                Swap(kDefault, {{"ABC", 0}}, {{"X", 7}}),
                                Swap(kDefault, {{"ABC", 0}, {"ABC", 1}}, {{"X", 7}, {"X", 7}}),
                                {},
                                {{"ABC", 99}},
                                {"ABC", 0}},
                      MergeCase{"a score below the whole board is added to the key but not shown",
                                kDefault,
                                kDefault,
                                {},
                                Swap(kDefault, {{"ABC", 50}}, {{"LOW", -3}}),
                                {{"LOW", -3}},
                                {{"ABC", 99}},
                                {"ABC", 0}},
                      MergeCase{"a score equal to the last row does not push out the older row",
                                kDefault,
                                kDefault,
                                {},
                                Swap(kDefault, {{"ABC", 50}}, {{"TIE", 0}}),
                                {{"TIE", 0}},
                                {{"ABC", 99}},
                                {"ABC", 0}},
                      MergeCase{"a score equal to a higher row ranks below the older row",
                                kDefault,
                                kDefault,
                                {},
                                Swap(kDefault, {{"ABC", 0}}, {{"TIE", 99}}),
                                {{"TIE", 99}},
                                {{"ABC", 99}, {"TIE", 99}, {"ABC", 98}},
                                {"ABC", 1}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(MergeTest, BoardKeepsTheHundredBestOfAFullNewList) {
    Entries upload;
    for (std::int32_t k = 0; k < 100; ++k) {
        upload.push_back({"HI", 1000 + k});
    }
    // No uploaded row is known, so 200 rows compete for 100 places. The new scores run from 1000
    // to 1099 and the old ones end at 99, so the new list takes the whole board.
    const auto result = MergeUpload(StoredBoard(kDefault), kDefault, {}, upload);
    EXPECT_EQ(result.added.size(), 100u);
    const auto rows = RowsOf(result.board);
    ASSERT_EQ(rows.size(), kBoardSize);
    EXPECT_EQ(P(rows.front()), P({"HI", 1099}));
    EXPECT_EQ(P(rows.back()), P({"HI", 1000}));
}

TEST(MergeTest, RepeatingAMergeWithItsResultIsIdempotent) {
    // The same upload again, now the key's last upload, must leave the board alone.
    const Entries upload = Swap(kDefault, {{"ABC", 0}, {"ABC", 1}}, {{"A", 300}, {"\xE9\x80", 300}});
    const auto first = MergeUpload(StoredBoard(kDefault), kDefault, {}, upload);
    std::vector<BoardEntry> stored = first.board;
    std::int64_t nextId = 1000;
    // Plays the part of storage, which gives new rows their ids. Starting at 1000 puts them after
    // the existing ids 1 to 100, so they count as the younger rows in a tie.
    for (auto& row : stored) {
        if (row.id == 0) {
            row.id = nextId++;
        }
    }
    // The upload is now passed as the last upload as well, so its copies are known in full and
    // nothing is left to add.
    const auto second = MergeUpload(stored, kDefault, upload, upload);
    EXPECT_TRUE(second.added.empty());
    EXPECT_EQ(P(RowsOf(second.board)), P(RowsOf(first.board)));
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // Ids are compared as well as rows, which would reveal a row that had been dropped and
        // added again with the same name and score.
        EXPECT_EQ(second.board[i].id, stored[i].id);
    }
}

// The new entries against the plain reading of their rule, on random lists of few distinct
// pairs (so copies, ties of score and pairs in all three lists are common).
TEST(MergeTest, NewEntriesAreTheUploadMinusTheLargerOfTheKnownCopies) {
    // Counts copies from scratch for every row, which is slow but easy to check by eye; the lists
    // are short enough for that.
    const auto model = [](const Entries& upload, const Entries& issued, const Entries& last) {
        const auto copies = [](const Entries& list, const net::ListEntry& entry) {
            return std::count_if(list.begin(), list.end(),
                                 [&](const auto& e) { return e.name == entry.name && e.score == entry.score; });
        };
        Entries added;
        for (std::size_t i = 0; i < upload.size(); ++i) {
            // The rows ahead of this one, used to tell which copy of its pair it is.
            const Entries before(upload.begin(), upload.begin() + static_cast<std::ptrdiff_t>(i));
            // With three copies uploaded and one known, two are new: the first two rows have 0 and
            // 1 copies before them, both below 2, and the third has 2. The counts are signed, so
            // one uploaded copy against two known gives -1 and nothing is added.
            const auto known = std::max(copies(issued, upload[i]), copies(last, upload[i]));
            // The upload's copies beyond the known ones are new, counted from its first.
            if (copies(before, upload[i]) < copies(upload, upload[i]) - known) {
                added.push_back(upload[i]);
            }
        }
        return added;
    };
    // A fixed seed gives the same lists on every run, so a failure can be repeated.
    std::mt19937 random(20261218);
    const char* names[] = {"A", "B", "AB"};
    const auto list = [&] {
        // Lengths run from 0 to 11, so empty lists are covered too.
        Entries entries(random() % 12);
        for (auto& entry : entries) {
            // Three names and four scores make 12 possible pairs, few enough for repeats within a
            // list and between lists.
            entry = net::ListEntry{names[random() % 3], static_cast<std::int32_t>(random() % 4)};
        }
        return entries;
    };
    for (int round = 0; round < 3000; ++round) {
        // The three draws are separate statements because the order in which function arguments
        // are evaluated is not fixed, and another order would change the lists.
        const auto upload = list();
        const auto issued = list();
        const auto last = list();
        ASSERT_EQ(P(NewEntries(upload, issued, last)), P(model(upload, issued, last)))
            << "upload " << ::testing::PrintToString(P(upload)) << " issued " << ::testing::PrintToString(P(issued))
            << " last " << ::testing::PrintToString(P(last));
    }
}

TEST(MergeTest, NewRowsOfEqualScoreKeepUploadOrder) {
    // B comes before A in the upload, so a tie broken by name would turn the two around.
    const auto ranked = RankBoard(StoredBoard(kDefault), Entries{{"B", 500}, {"A", 500}});
    EXPECT_EQ(P(ranked[0].entry), P({"B", 500}));
    EXPECT_EQ(P(ranked[1].entry), P({"A", 500}));
    // A new row has id 0 until it is stored, which is how the test above tells which rows to
    // number.
    EXPECT_EQ(ranked[0].id, 0);
}

// What an older database kept for a key (its list and everything merged under it) folds into
// the best list's worth, keeping rows tied with the last one, up to twice a list.
TEST(MergeHistoryTest, FoldsAKeysHistoryIntoItsBestRows) {
    struct Case {
        const char* what;
        Entries issued;
        std::vector<Entries> merged; // in pieces, as saves came
        std::size_t rows;            // expected
        net::ListEntry first;
        net::ListEntry last;
    };
    // Scores 2000 to 2999 in rising order, so the best 100 run from 2999 down to 2900 and lie in
    // the last piece when the list is cut up.
    Entries many;
    for (std::int32_t k = 0; k < 1000; ++k) {
        many.push_back({"M", 2000 + k});
    }
    // More equal rows than twice a list, so the limit of 200 has to take effect.
    Entries ties(250, net::ListEntry{"T", 50});
    // In the first case 101 rows compete, and ABC 0 is the one left out. With 60 ties at 50, ABC
    // 99 to 51 fill 49 rows and ABC 50 with the 60 T rows makes 61 more: the hundredth row is one
    // of the ties, so they all stay and 110 remain. With 250 ties the same sum gives 300, which is
    // cut to 200.
    const Case cases[] = {
        {"a key that saved little keeps its list and its scores",
         kDefault,
         {{{"X", 500}}},
         100,
         {"X", 500},
         {"ABC", 1}},
        {"a long history keeps only the best", kDefault, {many}, 100, {"M", 2999}, {"M", 2900}},
        {"the same history in pieces, folded on the way, keeps the same",
         kDefault,
         {Entries(many.begin(), many.begin() + 400), Entries(many.begin() + 400, many.begin() + 900),
          Entries(many.begin() + 900, many.end())},
         100,
         {"M", 2999},
         {"M", 2900}},
        {"rows tied with the last one stay",
         kDefault,
         {Entries(60, net::ListEntry{"T", 50})},
         110,
         {"ABC", 99},
         {"T", 50}},
        {"a pile of ties stops at twice a list", kDefault, {ties}, 200, {"ABC", 99}, {"T", 50}},
    };
    for (const auto& c : cases) {
        // The history starts from the issued list and takes the merged pieces in the order they
        // were saved, so a case in several pieces also covers folding between them.
        MergeHistory history(c.issued);
        for (const auto& piece : c.merged) {
            history.Add(piece);
        }
        const auto folded = history.Folded();
        ASSERT_EQ(folded.size(), c.rows) << c.what;
        EXPECT_EQ(P(folded.front()), P(c.first)) << c.what;
        EXPECT_EQ(P(folded.back()), P(c.last)) << c.what;
        // Whatever it kept, the launcher's list (the best 100) merges to nothing against it.
        auto all = c.issued;
        for (const auto& piece : c.merged) {
            all.insert(all.end(), piece.begin(), piece.end());
        }
        // A stable sort keeps rows of equal score in the order they arrived.
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
        // Every case has more than 100 rows at this point, so the resize only cuts and does not
        // add blank entries.
        all.resize(kBoardSize);
        // The folded list takes the place of the last upload. This is where the kept ties matter:
        // in the last case the best 100 contain 50 copies of T 50, and the folded list must hold
        // at least that many or some would count as new.
        EXPECT_TRUE(NewEntries(all, c.issued, folded).empty()) << c.what;
    }
}

} // namespace
} // namespace service::test
