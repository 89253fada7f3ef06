/*
 * Sends faulty saves and checks the status, the reason given, and that the board and the save
 * history stay as they were. The setup opens a fresh board, puts a router on it and downloads a
 * list to get a live key. Save() then joins the key and the raw score text into a query without
 * encoding them, so malformed input reaches the router as written. A valid save and the number
 * parser's limits are checked as well, so that a refusal can be put down to the fault named.
 */
#include "ServiceTestSupport.h"

#include "net/NumberText.h"
#include "net/Requests.h"
#include "net/WholeNumber.h"
#include "service/board/KeyGenerator.h"
#include "service/http/SaveRequest.h"

#include <gtest/gtest.h>

namespace service::test {
namespace {

// A valid list with the lowest entry replaced by `name` (raw, as it goes on the wire) and `score`.
std::string ListWith(const std::string& name, const std::string& score) {
    // The upload text starts with "ABC,0"; cutting those five characters leaves
    // ",ABC,1,...,ABC,99", so ListWith("NEW", "900") is "NEW,900,ABC,1,..." and still has 100
    // entries.
    const std::string tail = net::UploadScoreList(ToTable(DefaultList())).substr(std::string("ABC,0").size());
    return name + "," + score + tail;
}

// Joins with commas and ends without one: "ABC,1" three times is "ABC,1,ABC,1,ABC,1". A trailing
// comma is a fault of its own, which the caller adds.
std::string Repeat(const std::string& entry, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += (i > 0 ? "," : "") + entry;
    }
    return text;
}

struct RefusalCase {
    const char* what;
    std::string key;    // "$" stands for the live key
    std::string scores; // the raw scores parameter
    unsigned status;
    std::string extra = {}; // appended to the query
};

// The tests written with TEST_F share this fixture but have no parameter, so the code in it must
// not call GetParam().
class SaveRefusals : public ::testing::TestWithParam<RefusalCase> {
protected:
    // Members are destroyed in reverse order: the router, which refers to the board, goes first,
    // then the board, and the folder holding its file last.
    TempDir dir;
    std::unique_ptr<Highscores> storage;
    std::unique_ptr<RequestRouter> router;
    std::int32_t key = 0;

    void SetUp() override {
        storage = OpenSqliteBoard((dir.Path() / "h.sqlite").string());
        ASSERT_TRUE(storage);
        router = std::make_unique<RequestRouter>(TestSettings(dir.Path() / "h.sqlite"), 80, *storage, &RandomKey);
        // The download hands out the key that "$" stands for. Without a live key those cases could
        // be refused for the key instead of the fault they name.
        const auto download = router->Handle({"GET", "/highscore2.php?action=get", "127.0.0.1"});
        ASSERT_EQ(download.status, 200u);
        const auto list = net::ParseHighscoreList(download.body);
        ASSERT_TRUE(list);
        key = list->key;
    }

    HttpResponse Save(const RefusalCase& c) {
        const std::string k = c.key == "$" ? net::WriteNumber(key) : c.key;
        return router->Handle(
            {"GET", "/highscore2.php?action=save&key=" + k + "&scores=" + c.scores + c.extra, "127.0.0.1"});
    }
};

TEST_P(SaveRefusals, RefusedWithTheBoardUnchanged) {
    const auto& c = GetParam();
    const auto before = storage->Board();
    ASSERT_TRUE(before);
    const auto answer = Save(c);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    const auto after = storage->Board();
    ASSERT_TRUE(after);
    EXPECT_EQ(P(RowsOf(*after)), P(RowsOf(*before)));
    // A refused save must leave no trace in the history either.
    EXPECT_TRUE(storage->RecentSaves(10)->empty());
}

// Three bytes is the longest name accepted, so this one is never the reason for a refusal.
const std::string kHigh = "NEW";

// In these cases 400 means the request could not be read, 403 that it was well formed but its key
// is unknown, 414 that the target was too long. Some values sit just past a limit: 2147483648 is
// one above the signed 32-bit maximum, and 4294967296 would become 0 if cut to 32 bits. Names are
// judged after decoding: A%2CB is one name of three bytes holding a comma, and four times %E9 is
// 12 characters but four bytes. Test names use the index because the labels hold spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveRefusals,
    ::testing::Values(
        RefusalCase{"target over the size limit", "$", ListWith(kHigh, "900"), 414, "&pad=" + std::string(4096, 'x')},
        RefusalCase{"bad percent escape", "$", ListWith("%G1", "900"), 400},
        RefusalCase{"cut percent escape", "$", ListWith("A%4", "900"), 400},
        RefusalCase{"99 entries", "$", Repeat("ABC,1", 99), 400},
        RefusalCase{"101 entries", "$", Repeat("ABC,1", 101), 400},
        RefusalCase{"trailing comma", "$", Repeat("ABC,1", 100) + ",", 400},
        RefusalCase{"name field missing", "$", Repeat("ABC,1", 99) + ",5", 400},
        RefusalCase{"comma in a name", "$", ListWith("A%2CB", "900"), 400},
        RefusalCase{"zero byte in a name", "$", ListWith("A%00", "900"), 400},
        RefusalCase{"four-letter name", "$", ListWith("ABCD", "900"), 400},
        RefusalCase{"four bytes once decoded", "$", ListWith("%E9%E9%E9%E9", "900"), 400},
        RefusalCase{"score above 32 bits", "$", ListWith(kHigh, "2147483648"), 400},
        RefusalCase{"score below 32 bits", "$", ListWith(kHigh, "-2147483649"), 400},
        RefusalCase{"score with letters", "$", ListWith(kHigh, "12a"), 400},
        RefusalCase{"score with a plus sign", "$", ListWith(kHigh, "+5"), 400},
        RefusalCase{"empty score", "$", ListWith(kHigh, ""), 400},
        RefusalCase{"score with a space", "$", ListWith(kHigh, "%205"), 400},
        RefusalCase{"unknown key", "1", ListWith(kHigh, "900"), 403},
        RefusalCase{"key that is not a number", "abc", ListWith(kHigh, "900"), 400},
        RefusalCase{"key out of range", "4294967296", ListWith(kHigh, "900"), 400},
        RefusalCase{"scores given twice", "$", ListWith(kHigh, "900"), 400, "&scores=" + ListWith(kHigh, "900")},
        RefusalCase{"key given twice", "$", ListWith(kHigh, "900"), 400, "&key=1"},
        RefusalCase{"key given twice, once encoded", "$", ListWith(kHigh, "900"), 400, "&%6Bey=1"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(SaveRefusals, TheSameFormWithValidValuesIsSaved) {
    // Shows the table above fails only for the reason each case names.
    const auto answer = Save(RefusalCase{"valid", "$", ListWith("%E9", "900"), 200});
    EXPECT_EQ(answer.status, 200u) << answer.body;
    const auto board = storage->Board();
    ASSERT_TRUE(board);
    // The escaped byte is kept as 0xE9, with no conversion to UTF-8.
    EXPECT_EQ(P(board->front().entry), P({"\xE9", 900}));
    // The launcher keeps the row it sent before: only the lowest make way for a new one.
    const std::string first = ListWith("%E9", "900"); // "%E9,900,ABC,1,ABC,2,..."
    // A list starting with a comma has an empty first name. Cutting "%E9,900,ABC,1" also drops the
    // lowest row still on the board, so the new row, the %E9 row and ABC with 2 to 99 make 100.
    const auto empty =
        Save(RefusalCase{"empty name", "$", ",901,%E9,900" + first.substr(std::string("%E9,900,ABC,1").size()), 200});
    EXPECT_EQ(empty.status, 200u) << empty.body;
    EXPECT_EQ(P(storage->Board()->front().entry), P({"", 901}));
}

// The second list has 101 entries, a bad escape in its first and a bad score in its hundredth, and
// the score is reported. In the fifth, %G in name 2 outweighs the overlong ABCD in name 1. Among
// faulty names position decides, not kind: the last two lists report name 2, once for its length
// and once for a zero byte, though name 3 is faulty as well.
TEST_F(SaveRefusals, SayWhyForTheFirstFaultInReadingOrder) {
    // A bad score anywhere outweighs a wrong count, which outweighs a bad escape, which outweighs
    // a name the board cannot hold.
    const std::pair<std::string, std::string> cases[] = {
        {ListWith("%G1", "x"), "score 1 is not a signed 32-bit decimal"},
        {"%G1,1," + Repeat("ABC,1", 98) + ",ABC,x,ABC,1", "score 100 is not a signed 32-bit decimal"},
        {"%G1,1," + Repeat("ABC,1", 98), "expected 100 entries"},
        {Repeat("ABC,1", 100) + ",", "expected 100 entries"},
        {"ABCD,9,%G,8," + Repeat("ABC,1", 98), "malformed score list (bad percent-escape?)"},
        {"ABC,9,ABCD,8,A%2CB,7," + Repeat("ABC,1", 97), "name 2 is longer than 3 bytes"},
        {"ABC,9,A%00,8,ABCD,7," + Repeat("ABC,1", 97), "name 2 holds a comma or a zero byte"},
    };
    for (const auto& [scores, why] : cases) {
        const auto answer = Save(RefusalCase{why.c_str(), "$", scores, 400});
        EXPECT_EQ(answer.status, 400u) << why;
        EXPECT_EQ(answer.body, "save refused: " + why + "\n");
    }
}

// The key and every score are read with this parse.
TEST(KeyAndScoreParseTest, AcceptsOnlyPlainSigned32BitDecimals) {
    // Both ends of the range are included. The whole text has to be a number: a parse that stopped
    // at the first odd character would take "1e3" as 1 and "0x1" as 0.
    EXPECT_EQ(net::ParseWholeNumber<std::int32_t>("0"), 0);
    EXPECT_EQ(net::ParseWholeNumber<std::int32_t>("-2147483648"), INT32_MIN);
    EXPECT_EQ(net::ParseWholeNumber<std::int32_t>("2147483647"), INT32_MAX);
    for (const char* bad : {"", "-", "+1", " 1", "1 ", "2147483648", "1e3", "0x1"}) {
        EXPECT_FALSE(net::ParseWholeNumber<std::int32_t>(bad)) << bad;
    }
}

} // namespace
} // namespace service::test
