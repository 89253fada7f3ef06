/*
 * Tests loading and saving of a highscore table through real files, in a temporary folder that
 * belongs to the fixture. A load gives an empty optional when the file is missing or cannot be
 * read, and the OrDefault form turns that into the default table. A file that is merely too short
 * or too long still loads. Expected bytes come from the codec, so the byte layout itself is not
 * proved here.
 */
#include "scores/HighscoreFile.h"

#include "scores/HighscoreFileCodec.h"
#include "support/AsPlayer.h"
#include "support/FolderFiles.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

using namespace scores;
using testsupport::FolderEntries;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

namespace {

// Scores run from -50000 to 49000 in steps of 1000, and entry 42 gets unusual letters. No entry
// equals its default, so a loaded entry can be told from one that was filled in.
HighscoreTable SampleTable() {
    HighscoreTable table = DefaultHighscoreTable();
    for (std::size_t k = 0; k < table.size(); ++k) {
        table[k].Score = static_cast<std::int32_t>(k * 1000) - 50000;
    }
    table[42] = HighscoreEntry{-7, -1, 0, 'z'};
    return table;
}

std::vector<std::uint8_t> Encoded(const HighscoreTable& table) {
    const HighscoreFileBytes bytes = EncodeHighscoreTable(table);
    return {bytes.begin(), bytes.end()};
}

class HighscoreFileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.ok()); }

    // Has to come before data, which is built from it.
    testsupport::TempFolder folder;
    std::filesystem::path data = folder / "data";
};

} // namespace

TEST_F(HighscoreFileTest, MissingFileGivesNothingOrDefaultAndCreatesNoFile) {
    EXPECT_FALSE(LoadHighscoreFile(data).has_value());
    EXPECT_EQ(LoadHighscoreFileOrDefault(data), DefaultHighscoreTable());
    EXPECT_TRUE(FolderEntries(folder.Path()).empty());
}

TEST_F(HighscoreFileTest, SavedTableLoadsBackByteExact) {
    const HighscoreTable table = SampleTable();
    ASSERT_TRUE(SaveHighscoreFile(data, table));

    EXPECT_EQ(ReadBytes(data), Encoded(table));
    const auto loaded = LoadHighscoreFile(data);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, table);
}

TEST_F(HighscoreFileTest, LongerFileIsReadUpTo1600BytesAndSavedAsExactly1600) {
    const HighscoreTable table = SampleTable();
    std::vector<std::uint8_t> bytes = Encoded(table);
    // Makes a file of 1723 bytes. The load ignores the last 123, and saving over the file has to
    // remove them.
    bytes.insert(bytes.end(), 123, 0xEE);
    ASSERT_TRUE(WriteBytes(data, bytes));

    const auto loaded = LoadHighscoreFile(data);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, table);

    ASSERT_TRUE(SaveHighscoreFile(data, *loaded));
    EXPECT_EQ(std::filesystem::file_size(data), 1600u);
}

TEST_F(HighscoreFileTest, ShorterFileKeepsWholeRecordsAndDefaultsTheRest) {
    const HighscoreTable table = SampleTable();
    std::vector<std::uint8_t> bytes = Encoded(table);
    // Leaves 37 * 16 + 9 = 601 bytes, so entries 0 to 36 are complete.
    bytes.resize(37 * kHighscoreRecordSize + 9); // entry 37 only partly there
    ASSERT_TRUE(WriteBytes(data, bytes));

    const auto loaded = LoadHighscoreFile(data);
    ASSERT_TRUE(loaded.has_value());
    const HighscoreTable fallback = DefaultHighscoreTable();
    for (std::size_t k = 0; k < kHighscoreEntryCount; ++k) {
        EXPECT_EQ((*loaded)[k], k < 37 ? table[k] : fallback[k]) << "entry " << k;
    }
}

TEST_F(HighscoreFileTest, UnreadableDataGivesNothing) {
    std::filesystem::create_directory(data); // opens for anyone, but cannot be read
    EXPECT_FALSE(LoadHighscoreFile(data).has_value());
    EXPECT_EQ(LoadHighscoreFileOrDefault(data), DefaultHighscoreTable());
}

TEST_F(HighscoreFileTest, FileWithoutReadAccessGivesNothing) {
    ASSERT_TRUE(WriteBytes(data, Encoded(SampleTable())));
    // Mode 0755 lets the player reach the file, so the load fails because of the file's own mode
    // 0200, which gives nobody read access.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0200), 0);
    EXPECT_TRUE(testsupport::RunAsPlayer([&] {
        EXPECT_FALSE(LoadHighscoreFile(data).has_value());
        EXPECT_EQ(LoadHighscoreFileOrDefault(data), DefaultHighscoreTable());
    }));
}

TEST_F(HighscoreFileTest, LoadsLeaveNoDescriptorOpen) {
    ASSERT_TRUE(WriteBytes(data, Encoded(SampleTable())));
    // Listing the folder takes a descriptor of its own, but it is counted before and after alike
    // and does not disturb the comparison.
    const auto openDescriptors = [] {
        const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
        return std::distance(begin(entries), end(entries));
    };
    const auto before = openDescriptors();
    // Covers both a load that succeeds and one that finds no file. One descriptor leaked per round
    // would raise the count by 100.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(LoadHighscoreFileOrDefault(data), SampleTable());
        ASSERT_EQ(LoadHighscoreFileOrDefault(folder / "absent"), DefaultHighscoreTable());
    }
    EXPECT_EQ(openDescriptors(), before);
}
