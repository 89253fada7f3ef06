/*
 * Pins down the text form of the kept upload state: the exact lines written, the values that
 * survive a round trip, the older form that is still read, and near misses that must be refused.
 * States are built from the helper rows, encoded to text and decoded again. Decoding yields an
 * optional, so a refused text shows up as nullopt rather than as a half-filled state.
 */
#include "client/KeptState.h"

#include "net/Requests.h"
#include "scores/HighscoreTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using client::ButtonState;
using client::KeptState;

// The two ends of the 32-bit key range, used for scores as well; the refusal test tries
// 2147483648, one past the upper end.
constexpr auto kMinKey = std::numeric_limits<std::int32_t>::min();
constexpr auto kMaxKey = std::numeric_limits<std::int32_t>::max();

std::vector<net::ListEntry> DefaultRows() {
    return net::ListRows(scores::DefaultHighscoreTable());
}

// Names the list carries in any byte but the comma, percent-encoded in the file.
std::vector<net::ListEntry> OddRows() {
    // Starting from the default rows keeps the list at its full length, so only the three replaced
    // rows are unusual.
    std::vector<net::ListEntry> rows = DefaultRows();
    rows[0] = {"", -1};
    rows[1] = {"a b", kMinKey};
    // A byte above 127, the percent sign that escaping itself uses, and a line end that would
    // split the "exchanged" line if written raw.
    rows[2] = {"\xff%\n", kMaxKey};
    return rows;
}

TEST(KeptState, WrittenAsTextLinesAndReadBack) {
    const std::string defaultList = net::UploadScoreList(scores::DefaultHighscoreTable());
    // Compared with literal text because a round trip alone would still pass if writer and reader
    // changed together, while files already on disk became unreadable.
    EXPECT_EQ(client::EncodeKeptState({-12345, 1765900000, ButtonState::UploadPending, DefaultRows()}),
              "VariziRurodaza upload state 2\nkey -12345\nissued 1765900000\nupload pending\nexchanged " + defaultList +
                  "\n");
    // Covers all three button states, a negative issue time, one that needs more than 32 signed
    // bits (4102444800), and a state with no list.
    for (const KeptState& state : {KeptState{}, KeptState{kMinKey, 0, ButtonState::UploadRefused, OddRows()},
                                   KeptState{kMaxKey, -1, ButtonState::DownloadReady, DefaultRows()},
                                   KeptState{7, 4102444800, ButtonState::UploadPending, std::nullopt}}) {
        const std::string text = client::EncodeKeptState(state);
        // The longest text tried here must stay within the limit, escaped names and extreme
        // numbers included.
        EXPECT_LE(text.size(), client::kLongestKeptState);
        EXPECT_EQ(client::DecodeKeptState(text), state) << text;
    }
}

TEST(KeptState, FirstFormReadsWithoutItsList) {
    // The first form has only a 0 or 1 flag: 1 becomes UploadPending and 0 becomes DownloadReady.
    // Its missing list must read as nullopt, not as an empty list.
    EXPECT_EQ(client::DecodeKeptState("VariziRurodaza upload state 1\nkey -12345\nissued 1765900000\npending 1\n"),
              (KeptState{-12345, 1765900000, ButtonState::UploadPending, std::nullopt}));
    EXPECT_EQ(client::DecodeKeptState("VariziRurodaza upload state 1\nkey 3\nissued 0\npending 0\n"),
              (KeptState{3, 0, ButtonState::DownloadReady, std::nullopt}));
}

TEST(KeptState, AnythingButAnExactFormIsDamaged) {
    const std::string list = "exchanged " + net::UploadScoreList(scores::DefaultHighscoreTable()) + "\n";
    const std::string good = "VariziRurodaza upload state 2\nkey -12345\nissued 1765900000\nupload pending\n" + list;
    // Both base texts must decode first; otherwise the refusals of their shortened copies below
    // would prove nothing.
    ASSERT_TRUE(client::DecodeKeptState(good).has_value());
    const std::string first = "VariziRurodaza upload state 1\nkey 1\nissued 1\npending 1\n";
    ASSERT_TRUE(client::DecodeKeptState(first).has_value());
    for (const std::string& text : std::vector<std::string>{
             std::string(),
             good.substr(0, good.size() - 1),                                 // last line end missing
             good.substr(0, good.size() - 10),                                // cut short inside the list
             good + "upload none\n",                                          // a line too many
             "VariziRurodaza upload state 3\nkey 1\nissued 1\nupload none\n", // another version
             "VariziRurodaza upload state 2\nkey 1\nissued 1\nupload yes\n",
             "VariziRurodaza upload state 2\nkey 1\nissued 1\npending 1\n", // the first form's line
             "VariziRurodaza upload state 2\nkey 1\nissued 1\nupload none\nexchanged ABC,0,ABC,1\n",
             "VariziRurodaza upload state 2\nkey 1\nissued 1\nupload none\nexchanged \n",
             "VariziRurodaza upload state 2\nissued 1\nkey 1\nupload none\n", // lines out of order
             first.substr(0, first.size() - 1),
             "VariziRurodaza upload state 1\nkey 1\nissued 1\npending 2\n",
             "VariziRurodaza upload state 1\nkey 1\nissued 1\nupload pending\n", // the current form's line
             "VariziRurodaza upload state 1\nkey 2147483648\nissued 1\npending 1\n",
             "VariziRurodaza upload state 1\nkey +1\nissued 1\npending 1\n",
             "VariziRurodaza upload state 1\nkey  1\nissued 1\npending 1\n",
             "VariziRurodaza upload state 1\nkey\nissued 1\npending 1\n",
             "VariziRurodaza upload state 1\r\nkey 1\r\nissued 1\r\npending 1\r\n",
             std::string("VariziRurodaza upload state 1\nkey 1\0\nissued 1\npending 1\n", 52),
         }) {
        EXPECT_EQ(client::DecodeKeptState(text), std::nullopt) << text;
    }
}

} // namespace
