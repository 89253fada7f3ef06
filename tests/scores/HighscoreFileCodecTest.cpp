/*
 * Pins the stored form of the highscore table: 100 records of 16 bytes, each holding four masked
 * 32-bit words. Bytes worked out by hand check encoder and decoder separately, because a round
 * trip alone would also pass if both made the same mistake. The last test cuts or extends an
 * encoded table to many lengths to check where the decoder switches to default entries.
 */
#include "scores/HighscoreFileCodec.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using namespace scores;

namespace {

// Two records worked out by hand: each word is the cell XOR 0x5EC0A7D3, stored low byte first.
const std::vector<std::uint8_t> kFirstTwoRecords = {
    0xD2, 0xA7, 0xC0, 0x5E, 0x92, 0xA7, 0xC0, 0x5E,
    0x91, 0xA7, 0xC0, 0x5E, 0x2C, 0x58, 0x3F, 0xA1, // 1 'A' 'B' -1
    0xAB, 0xF1, 0xF4, 0x4C, 0xD3, 0xA7, 0xC0, 0x5E,
    0xD3, 0xA7, 0xC0, 0xDE, 0x2C, 0x58, 0x3F, 0x21, // 0x12345678 0 MIN MAX
};
// The score 1 gives 0x5EC0A7D2, stored as D2 A7 C0 5E. The -1 flips every bit of the mask to
// 0xA13F582C, stored as 2C 58 3F A1.
const HighscoreEntry kFirstEntry{1, 'A', 'B', -1};
const HighscoreEntry kSecondEntry{0x12345678, 0, INT32_MIN, INT32_MAX};

// Default entry 99: score 99, "ABC".
const std::vector<std::uint8_t> kDefaultLastRecord = {
    0xB0, 0xA7, 0xC0, 0x5E, 0x92, 0xA7, 0xC0, 0x5E, 0x91, 0xA7, 0xC0, 0x5E, 0x90, 0xA7, 0xC0, 0x5E,
};

// Fills the cells with negative and large values, so that a cell narrowed to a byte or stripped of
// its sign would show. Entry 1, for example, is 104729, -963, -1, 0x7FFF0001.
HighscoreTable MixedTable() {
    HighscoreTable table{};
    for (std::size_t k = 0; k < table.size(); ++k) {
        const auto n = static_cast<std::int32_t>(k);
        table[k] = HighscoreEntry{(k % 2 == 0 ? -1 : 1) * n * 104729, n * 37 - 1000, -n, 0x7FFF0000 + n};
    }
    table[3] = HighscoreEntry{INT32_MIN, -1, -1, -1};
    table[97] = HighscoreEntry{INT32_MAX, 0, 255, 256};
    return table;
}

} // namespace

TEST(HighscoreFileCodec, EncodesHandComputedRecords) {
    HighscoreTable table = DefaultHighscoreTable();
    table[0] = kFirstEntry;
    table[1] = kSecondEntry;

    const HighscoreFileBytes bytes = EncodeHighscoreTable(table);

    ASSERT_EQ(bytes.size(), 1600u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 32), kFirstTwoRecords);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 16, bytes.end()), kDefaultLastRecord);
}

TEST(HighscoreFileCodec, DecodesHandComputedRecords) {
    std::vector<std::uint8_t> bytes = kFirstTwoRecords;
    bytes.resize(kHighscoreFileSize - 16, 0xD3); // masked zeros up to entry 98
    bytes.insert(bytes.end(), kDefaultLastRecord.begin(), kDefaultLastRecord.end());

    const HighscoreTable table = DecodeHighscoreTable(bytes);

    EXPECT_EQ(table[0], kFirstEntry);
    EXPECT_EQ(table[1], kSecondEntry);
    // 0xD3D3D3D3 XOR 0x5EC0A7D3 is 0x8D137400. Entry 50 lies in the filler, which covers entries 2
    // to 98.
    const auto padding = static_cast<std::int32_t>(0x8D137400u); // D3 D3 D3 D3 unmasked
    EXPECT_EQ(table[50], (HighscoreEntry{padding, padding, padding, padding}));
    EXPECT_EQ(table[99], (HighscoreEntry{99, 'A', 'B', 'C'}));
}

TEST(HighscoreFileCodec, RoundTripKeepsEveryCell) {
    const HighscoreTable table = MixedTable();
    EXPECT_EQ(DecodeHighscoreTable(EncodeHighscoreTable(table)), table);
}

TEST(HighscoreFileCodec, DefaultTableHoldsIndexAsScoreAndAbc) {
    const HighscoreTable table = DefaultHighscoreTable();
    for (std::size_t k = 0; k < table.size(); ++k) {
        EXPECT_EQ(table[k], (HighscoreEntry{static_cast<std::int32_t>(k), 65, 66, 67})) << "entry " << k;
    }
}

// Any length: whole records are read, a partial or missing record takes the default entry,
// bytes past 1600 are ignored.
class HighscoreFileCodecLength : public testing::TestWithParam<std::size_t> {};

TEST_P(HighscoreFileCodecLength, ReadsWholeRecordsAndDefaultsTheRest) {
    const HighscoreTable stored = MixedTable();
    const HighscoreFileBytes encoded = EncodeHighscoreTable(stored);
    std::vector<std::uint8_t> bytes(encoded.begin(), encoded.end());
    bytes.resize(GetParam(), 0x5A);

    const HighscoreTable table = DecodeHighscoreTable(bytes);

    const HighscoreTable fallback = DefaultHighscoreTable();
    // Length 805 gives 805 / 16 = 50, so entries 0 to 49 are the stored ones and 50 to 99 the
    // defaults. Length 4096 gives 256, so the whole table is the stored one.
    const std::size_t whole = GetParam() / kHighscoreRecordSize;
    for (std::size_t k = 0; k < table.size(); ++k) {
        EXPECT_EQ(table[k], k < whole ? stored[k] : fallback[k]) << "entry " << k;
    }
}

// Lengths on and next to record boundaries catch rounding errors: at 1599 the last record lacks
// one byte, so entry 99 takes its default.
INSTANTIATE_TEST_SUITE_P(Lengths, HighscoreFileCodecLength,
                         testing::Values(0u, 1u, 15u, 16u, 17u, 31u, 32u, 800u, 805u, 1599u, 1600u, 1601u, 4096u));
