/*
 * Checks the reading and writing of the score list that travels inside a server reply: a start
 * marker, key, version, pairs of name and score, then an end marker. Fixed replies pin down what
 * the reader makes of misplaced markers, missing commas and odd numbers. The writer is then
 * checked by reading its output back and by comparing its exact text. The reader gives a list
 * whenever the start marker is found, and entries it has no data for are zero.
 */
#include "net/HighscoreList.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using scores::HighscoreEntry;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
// S and E must stay above kCases, whose replies are built from them at start-up in order of
// definition.
const std::string S(net::kListStartMarker);
const std::string E(net::kListEndMarker);

// Letters are shown as numbers, so that zero, negative and unprintable ones can be told apart in a
// failure message.
std::string Describe(const HighscoreEntry& e) {
    return std::to_string(e.Score) + " [" + std::to_string(e.Letter1) + ' ' + std::to_string(e.Letter2) + ' ' +
           std::to_string(e.Letter3) + ']';
}

// The table must start with `leading` and hold zero entries after it.
void ExpectEntries(const scores::HighscoreTable& table, const std::vector<HighscoreEntry>& leading) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        const HighscoreEntry expected = i < leading.size() ? leading[i] : HighscoreEntry{};
        EXPECT_EQ(Describe(table[i]), Describe(expected)) << "entry " << i;
    }
}

struct ListCase {
    const char* name;
    std::string reply;
    std::int32_t key;
    std::int32_t version;
    // Only the entries expected to hold data; the rest of the table must be zero.
    std::vector<HighscoreEntry> leading;
};

// Found by GoogleTest through the argument's type, so that a failing case is shown by its name and
// not as raw bytes.
void PrintTo(const ListCase& c, std::ostream* out) {
    *out << c.name;
}

// Fields are taken strictly in turn, whatever they hold. In SecondStartMarkerInsideList the second
// marker is read as a name, cut to "kav", with score 2; then "210" is a name whose score "BB"
// reads as 0. Numbers wrap at 32 bits: 4294967506 - 4294967296 gives version 210. Name bytes keep
// their sign, so 0xE9 becomes 233 - 256 = -23. The s suffix in NameBytes keeps the text that
// follows the zero byte.
const ListCase kCases[] = {
    {"ShortList", S + "1,210,AB,5,CD,6," + E, 1, 210, {{5, 'A', 'B', 0}, {6, 'C', 'D', 0}}},
    {"OtherVersionStillFilled", S + "1,209,AB,5," + E, 1, 209, {{5, 'A', 'B', 0}}},
    // The piece read runs s+3 bytes past the end marker, so a comma there turns the marker
    // itself into a name. At s = 0 it reaches ",9,".
    {"CommaAfterEndMarker", S + "1,210,AB,5," + E + ",9,XY,8,ZZZZZZZZ", 1, 210, {{5, 'A', 'B', 0}, {9, 'k', 'a', 'v'}}},
    // At s = 10 it reaches ",9,XY,8,ZZZZZ".
    {"CommaAfterEndMarkerLaterStart",
     "0123456789" + S + "1,210,AB,5," + E + ",9,XY,8,ZZZZZZZZ",
     1,
     210,
     {{5, 'A', 'B', 0}, {9, 'k', 'a', 'v'}, {8, 'X', 'Y', 0}}},
    {"LastScoreRunsIntoEndMarker", S + "1,210,AB,5,CD,6" + E + ",X", 1, 210, {{5, 'A', 'B', 0}, {6, 'C', 'D', 0}}},
    // No comma left for the last score: its token is empty.
    {"LastScoreRunsIntoEndMarkerNoComma", S + "1,210,AB,5,CD,6" + E, 1, 210, {{5, 'A', 'B', 0}, {0, 'C', 'D', 0}}},
    {"TwoListsFirstUsed", S + "1,210,AA,1," + E + "xyz" + S + "2,210,BB,2," + E, 1, 210, {{1, 'A', 'A', 0}}},
    {"SecondStartMarkerInsideList",
     S + "1,210,AA,1," + S + "2,210,BB,2," + E,
     1,
     210,
     {{1, 'A', 'A', 0}, {2, 'k', 'a', 'v'}, {0, '2', '1', '0'}, {0, '2', 0, 0}}},
    {"NoEndMarker", S + "5,210,AB,3,", 0, 0, {}},
    {"EndMarkerBeforeStartAtZero", E + S + "1,210,AB,5,", 0, 0, {}},
    // The piece is 10 bytes long: "1,210,AB,5".
    {"EndMarkerBeforeStart", "0123456789" + E + " " + S + "1,210,AB,5,CD,6,EF,7,", 1, 210, {{0, 'A', 'B', 0}}},
    {"WrappedNumbers",
     S + "2147483648,4294967506,AB,4294967297,CD,-2147483649," + E,
     kMin,
     210,
     {{1, 'A', 'B', 0}, {kMax, 'C', 'D', 0}}},
    {"NegativeNumbers", S + "-3,210,AB,-5,CD,-2147483648," + E, -3, 210, {{-5, 'A', 'B', 0}, {kMin, 'C', 'D', 0}}},
    {"NameBytes",
     S + "1,210,\xE9\xFF\x01,1,A\0C,2,Z,3,ABCD,4,,5,"s + E,
     1,
     210,
     {{1, -23, -1, 1}, {2, 'A', 0, 'C'}, {3, 'Z', 0, 0}, {4, 'A', 'B', 'C'}, {5, 0, 0, 0}}},
    {"ScoresReadLoosely",
     S + "1,210,AB, 7x,CD,+8.5,EF,," + E,
     1,
     210,
     {{7, 'A', 'B', 0}, {8, 'C', 'D', 0}, {0, 'E', 'F', 0}}},
    {"InsideHttpReply",
     "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>" + S + "4,210,Q,1," + E + "</p>\n",
     4,
     210,
     {{1, 'Q', 0, 0}}},
};

class ParseHighscoreListTest : public testing::TestWithParam<ListCase> {};

TEST_P(ParseHighscoreListTest, FillsAllEntries) {
    const ListCase& c = GetParam();
    const std::optional<net::DownloadedList> list = net::ParseHighscoreList(c.reply);
    // Holds even for the cases without a usable end marker: the start marker alone decides whether
    // there is a list.
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->key, c.key);
    EXPECT_EQ(list->version, c.version);
    ExpectEntries(list->entries, c.leading);
}

// The case names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Replies, ParseHighscoreListTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(ParseHighscoreList, VersionIsReadLoosely) {
    const std::pair<std::string, std::int32_t> cases[] = {
        {"210", 210},  {" 210", 210}, {"\t\n210", 210}, {"+210", 210}, {"000210", 210}, {"210x", 210},
        {"210 ", 210}, {"2.10", 2},   {"", 0},          {"abc", 0},    {"-210", -210},  {"4294967506", 210},
    };
    // The key and the first entry are checked as well, because an odd or empty version must still
    // count as one field and not shift those after it.
    for (const auto& [text, version] : cases) {
        const auto list = net::ParseHighscoreList(S + "7," + text + ",AB,5," + E);
        ASSERT_TRUE(list.has_value()) << text;
        EXPECT_EQ(list->version, version) << '"' << text << '"';
        EXPECT_EQ(list->key, 7);
        EXPECT_EQ(Describe(list->entries[0]), Describe({5, 'A', 'B', 0})) << text;
    }
}

TEST(ParseHighscoreList, NothingWithoutStartMarker) {
    // Near misses of the start marker: its last letter missing, upper case, and no comma after it.
    for (const std::string& reply : {""s, "nothing here"s, E, "kavrelhighscorestar,1,210,AB,5,"s + E,
                                     "KAVRELHIGHSCORESTART,1,210,AB,5,"s + E, "kavrelhighscorestart1,210,"s + E}) {
        EXPECT_EQ(net::ParseHighscoreList(reply), std::nullopt) << reply;
    }
}

// Needs a count of at least 99, because entry 98 is written below. The names hold no comma and at
// most three bytes, so they survive the trip through the list; the two extreme scores cover the
// ends of the number range.
std::vector<net::ListEntry> SampleEntries(std::size_t count) {
    const char* names[] = {"A", "BC", "DEF", "\xE9\xFF!", "~~~", "a b", "0"};
    std::vector<net::ListEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        const auto score = static_cast<std::int32_t>(i) * 100'003 - 5'000'000;
        entries.push_back({names[i % std::size(names)], score});
    }
    entries.front().score = kMin;
    entries[98].score = kMax;
    return entries;
}

// `entries` must be at least as long as the table, as it is indexed up to the table's last entry.
// Further ones are not compared.
void ExpectSameEntries(const scores::HighscoreTable& table, const std::vector<net::ListEntry>& entries) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(scores::EntryName(table[i]), entries[i].name) << "entry " << i;
        EXPECT_EQ(table[i].Score, entries[i].score) << "entry " << i;
    }
}

TEST(FormatHighscoreList, FullListReadsBackInsideReply) {
    // The text after the end marker is full of commas on purpose: none of it may turn into entries
    // once all 100 are filled.
    const std::vector<net::ListEntry> entries = SampleEntries(scores::kHighscoreEntryCount);
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=x\r\n\r\n" +
                              net::FormatHighscoreList(-42, net::HighscoreListVersion, entries) + "\n,a,b,c,d,e,f\n";
    const auto list = net::ParseHighscoreList(reply);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->key, -42);
    EXPECT_EQ(list->version, net::HighscoreListVersion);
    ExpectSameEntries(list->entries, entries);
    // EntryName gives the bytes back as text, so the stored values are checked here directly: 0xE9
    // and 0xFF must be held as -23 and -1.
    EXPECT_EQ(Describe(list->entries[3]), Describe({entries[3].score, -23, -1, '!'}));
}

TEST(FormatHighscoreList, EntriesAfterTheHundredthAreIgnored) {
    // Five more than the table holds. Only the round trip is checked, not whether the writer or
    // the reader drops them.
    const std::vector<net::ListEntry> entries = SampleEntries(105);
    const auto list = net::ParseHighscoreList(net::FormatHighscoreList(1, 210, entries));
    ASSERT_TRUE(list.has_value());
    ExpectSameEntries(list->entries, entries);
}

TEST(FormatHighscoreList, WritesEveryFieldWithComma) {
    const std::vector<net::ListEntry> entries = {{"AB", 5}, {"C", -6}};
    // The comma after the last score matters: without it the reader finds no end to that score and
    // takes it as 0, as LastScoreRunsIntoEndMarkerNoComma shows.
    EXPECT_EQ(net::FormatHighscoreList(7, 210, entries), S + "7,210,AB,5,C,-6," + E);
    EXPECT_EQ(net::FormatHighscoreList(kMin, 0, {}), S + "-2147483648,0," + E);
}

} // namespace
