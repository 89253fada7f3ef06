#include "toolkit/AtomicFile.h"

#include "scores/HighscoreFile.h"
#include "scores/HighscoreFileCodec.h"
#include "scores/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::FolderEntries;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

namespace {

const std::set<std::string> kOnlyData = {"data"};

mode_t ModeOf(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

scores::HighscoreTable NewTable() {
    scores::HighscoreTable table = scores::DefaultHighscoreTable();
    table[99].Score = 123456;
    return table;
}

// Can this user still create files where the permission bits say no (root can)?
bool CanCreateIn(const std::filesystem::path& folder) {
    const std::filesystem::path probe = folder / "probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

class AtomicSaveTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.ok());
        ASSERT_TRUE(WriteBytes(data, oldContent));
    }

    // A failed save reports it, leaves the old file as it was and no temporary beside it.
    void ExpectFailedSaveKeptOldFile() {
        EXPECT_FALSE(scores::SaveHighscoreFile(data, NewTable()));
        EXPECT_EQ(ReadBytes(data), oldContent);
        EXPECT_EQ(FolderEntries(folder.path()), kOnlyData);
    }

    testing_support::TemporaryFolder folder;
    std::filesystem::path data = folder / "data";
    std::vector<std::uint8_t> oldContent = {'o', 'l', 'd', 0, 0xFF};
};

} // namespace

TEST_F(AtomicSaveTest, FolderWithoutWriteAccessFails) {
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    if (CanCreateIn(folder.path())) {
        GTEST_SKIP() << "permission bits do not stop this user; the file size limit test covers the failure";
    }
    ExpectFailedSaveKeptOldFile();
}

// Works for every user, root included: the write stops part-way through the temporary file.
TEST_F(AtomicSaveTest, WriteCutShortByFileSizeLimitFails) {
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    ExpectFailedSaveKeptOldFile();

    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
}

TEST_F(AtomicSaveTest, TargetThatIsAFolderFails) {
    std::filesystem::remove(data);
    std::filesystem::create_directory(data);

    EXPECT_FALSE(scores::SaveHighscoreFile(data, NewTable()));
    EXPECT_TRUE(std::filesystem::is_directory(data));
    EXPECT_TRUE(std::filesystem::is_empty(data));
    EXPECT_EQ(FolderEntries(folder.path()), kOnlyData);
}

TEST_F(AtomicSaveTest, MissingFolderFails) {
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    EXPECT_FALSE(tk::WriteFileAtomically(folder / "absent" / "data", bytes));
    EXPECT_EQ(FolderEntries(folder.path()), kOnlyData);
}

TEST_F(AtomicSaveTest, ReplacesContentAndKeepsPermissionBits) {
    for (const mode_t mode : {0600, 0640, 0444, 0755}) {
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << mode);
        ASSERT_EQ(::chmod(data.c_str(), 0600), 0);
        ASSERT_TRUE(WriteBytes(data, oldContent));
        ASSERT_EQ(::chmod(data.c_str(), mode), 0);

        ASSERT_TRUE(scores::SaveHighscoreFile(data, NewTable()));

        const scores::HighscoreFileBytes expected = scores::EncodeHighscoreTable(NewTable());
        EXPECT_EQ(ReadBytes(data), std::vector<std::uint8_t>(expected.begin(), expected.end()));
        EXPECT_EQ(ModeOf(data), mode);
        EXPECT_EQ(FolderEntries(folder.path()), kOnlyData);
    }
}

TEST_F(AtomicSaveTest, NewFileGetsModeFilteredByUmask) {
    std::filesystem::remove(data);
    const std::vector<std::uint8_t> bytes = {9, 8, 7};
    for (const mode_t mask : {022, 077, 0}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        const mode_t previous = ::umask(mask);
        const bool saved = tk::WriteFileAtomically(data, bytes);
        ::umask(previous);

        ASSERT_TRUE(saved);
        EXPECT_EQ(ModeOf(data), 0666 & ~mask);
        EXPECT_EQ(ReadBytes(data), bytes);
        EXPECT_EQ(FolderEntries(folder.path()), kOnlyData);
        std::filesystem::remove(data);
    }
}
