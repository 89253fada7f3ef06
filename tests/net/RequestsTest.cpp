/*
 * Fixes the exact text of the requests to the score server and of the score list they carry. A
 * highscore table becomes a list of name and score fields, the upload request embeds that list,
 * and padding fills a request up to a fixed block size. The reading side is checked against the
 * writing side, then with hand-written lists, good and malformed, and for the order in which it
 * reports faults. The last test covers which bytes a request target may hold.
 */
#include "net/Requests.h"

#include "net/NumberText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using scores::HighscoreEntry;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Builds the expected list without the code under test: place k holds ABC with score k, so the
// text runs from ABC,0 to ABC,99 with no comma at the end.
std::string DefaultList() {
    std::string text;
    for (int k = 0; k < 100; ++k) {
        // Appended piece by piece: "a" + std::string&& draws a false -Wrestrict from GCC 12.
        text += k == 0 ? "" : ",";
        text += "ABC,";
        text += std::to_string(k);
    }
    return text;
}

TEST(Requests, LinesWithoutCarriageReturnOrHeaders) {
    EXPECT_EQ(net::MakeGetRequest("/x"), "GET /x HTTP/1.0\n\n");
    const std::string directory = net::DirectoryRequest();
    EXPECT_EQ(directory, "GET /trevanik/server2.html HTTP/1.0\n\n");
    // 4 for the method and its blank, 22 for the path, 9 for the version with its blank, 2 line
    // feeds.
    EXPECT_EQ(directory.size(), 37u);
    EXPECT_EQ(net::DownloadRequest("/hs/"), "GET /hs/highscore2.php?action=get HTTP/1.0\n\n");
    // The path goes in as given: an empty one leaves the target without a leading slash.
    EXPECT_EQ(net::DownloadRequest(""), "GET highscore2.php?action=get HTTP/1.0\n\n");
}

TEST(UploadScoreList, DefaultTable) {
    const std::string list = net::UploadScoreList(scores::DefaultHighscoreTable());
    EXPECT_EQ(list, DefaultList());
    EXPECT_EQ(list.substr(0, 18), "ABC,0,ABC,1,ABC,2,");
    EXPECT_EQ(list.substr(list.size() - 7), ",ABC,99");
}

TEST(UploadRequest, DefaultTableExactText) {
    EXPECT_EQ(net::UploadRequest("/p/", 1234, scores::DefaultHighscoreTable()),
              "GET /p/highscore2.php?action=save&key=1234&scores=" + DefaultList() + " HTTP/1.0\n\n");
    EXPECT_EQ(net::UploadRequest("", 0, scores::DefaultHighscoreTable()),
              "GET highscore2.php?action=save&key=0&scores=" + DefaultList() + " HTTP/1.0\n\n");
    const std::string negative = "GET /highscore2.php?action=save&key=-7&scores=ABC,0,";
    EXPECT_EQ(net::UploadRequest("/", -7, scores::DefaultHighscoreTable()).substr(0, negative.size()), negative);
}

TEST(UploadScoreList, EncodesNamesAndSignedScores) {
    struct Case {
        HighscoreEntry entry;
        std::string field;
    };
    // An entry is a score and three character codes, of which the low byte is sent: -1 gives %FF,
    // and 321 = 256 + 65 gives A. A zero code ends the name, so {1, 0, 'B', 'C'} goes out with an
    // empty name and its B and C are dropped.
    const Case cases[] = {
        {{5, ' ', '&', '$'}, "%20%26%24,5"},
        {{-5, '+', '%', '\n'}, "%2B%25%0A,-5"},
        {{kMin, -1, 0, 'X'}, "%FF,-2147483648"},
        {{kMax, 321, 'B', 'C'}, "ABC,2147483647"},
        {{0, 233, 'e', '~'}, "%E9e~,0"},
        {{1, 0, 'B', 'C'}, ",1"},
        {{2, 'a', '.', '/'}, "a.%2F,2"},
        // The list cannot carry a comma in a name: it goes out as '.', the rest of the list as it is.
        {{3, ',', 'O', ','}, ".O.,3"},
        {{4, 'A', ',', 0}, "A.,4"},
    };
    for (const Case& c : cases) {
        // First, middle and last place, because the comma between entries depends on the place.
        for (const std::size_t index : {std::size_t{0}, std::size_t{57}, std::size_t{99}}) {
            scores::HighscoreTable table = scores::DefaultHighscoreTable();
            table[index] = c.entry;
            std::string expected;
            for (std::size_t k = 0; k < table.size(); ++k) {
                expected += (k == 0 ? "" : ",") + (k == index ? c.field : "ABC," + std::to_string(k));
            }
            EXPECT_EQ(net::UploadScoreList(table), expected) << c.field << " at " << index;
        }
    }
}

TEST(UploadRequest, LongestRequestFitsItsBlock) {
    // Every name byte escaped and every number at its longest, behind a 296-byte path.
    scores::HighscoreTable table{};
    // An entry takes 9 bytes of name, 11 of score and 2 commas, so 100 entries make 2199 without
    // the final comma. With 350 bytes before the list and 11 after it, the request is 2560 bytes
    // long.
    for (HighscoreEntry& e : table) {
        e = {kMin, -1, -1, -1};
    }
    const std::string path = "/" + std::string(294, 'p') + "/";
    ASSERT_EQ(path.size(), 296u);
    const std::string request = net::UploadRequest(path, kMin, table);
    EXPECT_LE(request.size(), net::kUploadBlockSize);
    const std::string head = "GET " + path + "highscore2.php?action=save&key=-2147483648&scores=%FF%FF%FF,-2147483648,";
    const std::string tail = ",%FF%FF%FF,-2147483648 HTTP/1.0\n\n";
    EXPECT_EQ(request.substr(0, head.size()), head);
    EXPECT_EQ(request.substr(request.size() - tail.size()), tail);
}

TEST(PadToBlock, ZeroBytesUpToTheBlockAndNothingWhenTooLong) {
    struct Case {
        std::string request;
        std::size_t block;
        std::optional<std::string> sent;
    };
    // The first request has 16 bytes and gets four zeros to reach 20. One that fills the block
    // gets none, and one byte too many gives nullopt, not a cut request.
    const Case cases[] = {
        {"GET / HTTP/1.0\n\n", 20, "GET / HTTP/1.0\n\n\0\0\0\0"s},
        {"abcd", 4, "abcd"s},
        {"", 3, "\0\0\0"s},
        {"abcde", 4, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(net::PadToBlock(c.request, c.block), c.sent) << c.request;
    }
    const auto block = net::PadToBlock(net::DownloadRequest("/"), net::kRequestBlockSize);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->size(), 256u);
}

TEST(ParseUploadScoreList, ReadsBackWhatUploadWrites) {
    scores::HighscoreTable table = scores::DefaultHighscoreTable();
    // Rows the upload changes on the way out: commas turn into dots, a zero code shortens the
    // name, and 321, 578 and 835 lose their multiples of 256 and leave ABC.
    const HighscoreEntry odd[] = {{kMin, -1, -1, -1}, {kMax, ',', ',', ','}, {-1, '%', '2', 'C'}, {0, 0, 0, 0},
                                  {7, ' ', '+', '&'}, {8, 'Z', 0, 'Z'},      {9, 321, 578, 835}};
    for (std::size_t i = 0; i < std::size(odd); ++i) {
        // Steps of 13 spread the seven rows over places 0 to 78, with default entries between
        // them.
        table[i * 13] = odd[i];
    }
    const auto entries = net::ParseUploadScoreList(net::UploadScoreList(table));
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ((*entries)[13].name, "...");
    ASSERT_EQ(entries->size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Names are compared with UploadName, not with the codes in the table, because a replaced
        // comma or a dropped high byte can't be read back.
        EXPECT_EQ((*entries)[i].name, net::UploadName(table[i])) << i;
        EXPECT_EQ((*entries)[i].score, table[i].Score) << i;
    }
}

TEST(ParseUploadScoreList, AcceptsWellFormedFields) {
    struct Case {
        std::string text;
        std::vector<net::ListEntry> entries;
    };
    // The reader takes more than the upload writes: names of other lengths, lower-case hex,
    // leading zeros and -0. Fields are split before unescaping, so %2C ends up inside the name.
    const Case cases[] = {
        {"A,1", {{"A", 1}}},
        {",0", {{"", 0}}},
        {"A,1,B,-2", {{"A", 1}, {"B", -2}}},
        {"%2C%00,-2147483648", {{",\0"s, kMin}}},
        {"a%2cb,2147483647", {{"a,b", kMax}}},
        {"ABCDEFG,5", {{"ABCDEFG", 5}}},
        {"+,5", {{"+", 5}}},
        {"A,-0", {{"A", 0}}},
        {"A,007", {{"A", 7}}},
        {"A,00000000000000000000001", {{"A", 1}}},
    };
    for (const Case& c : cases) {
        const auto entries = net::ParseUploadScoreList(c.text);
        ASSERT_TRUE(entries.has_value()) << c.text;
        ASSERT_EQ(entries->size(), c.entries.size()) << c.text;
        for (std::size_t i = 0; i < entries->size(); ++i) {
            EXPECT_EQ((*entries)[i].name, c.entries[i].name) << c.text;
            EXPECT_EQ((*entries)[i].score, c.entries[i].score) << c.text;
        }
    }
}

TEST(ParseUploadScoreList, RefusesMalformedText) {
    // One bad field refuses the whole list, as in A,1,%,2 where the first entry is fine. The
    // numbers just outside 32 bits, 2147483648 and -2147483649, are refused rather than wrapped.
    for (const char* text : {"",
                             "A",
                             ",",
                             "A,1,B",
                             "A,1,",
                             "A,",
                             "A,+1",
                             "A, 1",
                             "A,1 ",
                             "A,-",
                             "A,1x",
                             "A,0x10",
                             "A,1.0",
                             "A,--1",
                             "A,2147483648",
                             "A,-2147483649",
                             "A,99999999999999999999",
                             "%G1,1",
                             "A%2,1",
                             "A,1,%,2"}) {
        EXPECT_EQ(net::ParseUploadScoreList(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(ReadUploadScoreList, NamesTheFirstFaultInItsOrder) {
    using Kind = net::ScoreListFault::Kind;
    struct Case {
        std::string text;
        std::optional<std::size_t> count;
        std::optional<Kind> kind; // nothing: read whole
        std::size_t entry = 0;
    };
    // Scores are judged first, then the count, then the escapes. Without an expected count, a name
    // lacking its score is still WrongCount, and so is empty text even when 0 entries are
    // expected.
    const Case cases[] = {
        {"A,1,B,2", 2, std::nullopt},
        {"A,1,B,2", std::nullopt, std::nullopt},
        {"%G,1,B,x", 3, Kind::BadScore, 1}, // a bad score outweighs an earlier bad escape and the count
        {"A,x,B,y", 2, Kind::BadScore, 0},  // the first of two
        {"A,1,B", std::nullopt, Kind::WrongCount},
        {"%G,1,B,2", 3, Kind::WrongCount}, // the count outweighs a bad escape
        {"A,1,B,2", 1, Kind::WrongCount},
        {"", 0, Kind::WrongCount},
        {"A,1,%G,2,%4,3", 3, Kind::BadEscape, 1},
    };
    for (const Case& c : cases) {
        const auto parse = net::ReadUploadScoreList(c.text, c.count);
        if (!c.kind) {
            EXPECT_FALSE(parse.fault) << c.text;
            EXPECT_EQ(parse.entries.size(), 2u) << c.text;
            continue;
        }
        ASSERT_TRUE(parse.fault) << c.text;
        EXPECT_EQ(parse.fault->kind, *c.kind) << c.text;
        EXPECT_EQ(parse.fault->entry, c.entry) << c.text;
        // Entries read before the fault are not handed out.
        EXPECT_TRUE(parse.entries.empty()) << c.text;
    }
}

TEST(IsSafeRequestTarget, RefusesSpaceControlBytesAndDelete) {
    const std::pair<std::string, bool> cases[] = {
        {"/p/highscore2.php?action=get", true},
        {"highscore2.php?action=save&key=-1&scores=%20,1", true},
        {"/\xE9\xFF\x80", true},
        {"!~", true},
        {"", true},
        {"/a b", false},
        {"/a\r", false},
        {"/a\n", false},
        {"/a\0b"s, false},
        {"/a\tb", false},
        {"/\x1F", false},
        {"/\x7F", false},
    };
    for (const auto& [target, safe] : cases) {
        EXPECT_EQ(net::IsSafeRequestTarget(target), safe) << target;
    }
    // Tries each byte value inside a target. Where char is signed, values from 0x80 are negative,
    // so a plain signed comparison with 0x20 would refuse them.
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(net::IsSafeRequestTarget("/x"s + static_cast<char>(b) + "y"), b > 0x20 && b != 0x7F) << b;
    }
}

} // namespace
