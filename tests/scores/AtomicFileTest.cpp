/*
 * Checks that a save either puts complete new content in the target or fails and leaves the old
 * file, using real files in a temporary folder. Some tests cause failures through permissions, a
 * file size limit or a folder in the target's place; others install a recorder that logs the
 * system calls and can make one kind of them fail. The fixture starts with a file "data" of known
 * bytes, and tests compare content and folder listing afterwards, so that a temporary left behind
 * shows up. Where the folder takes no new file, the target is expected to be written in place.
 */
#include "platform/AtomicFile.h"

#include "platform/posix/FileCalls.h"
#include "scores/HighscoreFile.h"
#include "scores/HighscoreFileCodec.h"
#include "support/AsPlayer.h"
#include "support/FolderFiles.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::FolderEntries;
using testsupport::ReadBytes;
using testsupport::RunAsPlayer;
using testsupport::WriteBytes;

namespace {

const std::set<std::string> kOnlyData = {"data"};

// The mask keeps the set-user-ID, set-group-ID and sticky bits besides the nine access bits. A
// failed stat gives 0, which differs from the modes the tests expect.
mode_t ModeOf(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

std::vector<std::uint8_t> Encoded(const scores::HighscoreTable& table) {
    const scores::HighscoreFileBytes bytes = scores::EncodeHighscoreTable(table);
    return {bytes.begin(), bytes.end()};
}

// Differs from the default table in the score of the last entry, so a save that loses the end of
// the table does not compare equal.
scores::HighscoreTable NewTable() {
    scores::HighscoreTable table = scores::DefaultHighscoreTable();
    table[99].Score = 123456;
    return table;
}

class AtomicSaveTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test starts without its
    // folder and old file.
    void SetUp() override {
        ASSERT_TRUE(folder.ok());
        ASSERT_TRUE(WriteBytes(data, oldContent));
    }

    // A failed save reports it, leaves the old file as it was and no temporary beside it.
    void ExpectFailedSaveKeptOldFile() {
        EXPECT_FALSE(scores::SaveHighscoreFile(data, NewTable()));
        EXPECT_EQ(ReadBytes(data), oldContent);
        EXPECT_EQ(FolderEntries(folder.Path()), kOnlyData);
    }

    // Must stay declared before data, whose initializer uses it: members are initialized in the
    // order of declaration.
    testsupport::TempFolder folder;
    std::filesystem::path data = folder / "data";
    // The zero and the 0xFF byte make the comparisons cover binary content and not just text.
    std::vector<std::uint8_t> oldContent = {'o', 'l', 'd', 0, 0xFF};
};

} // namespace

// Permission bits bind the player (see RunAsPlayer), so these hold when the tests run as root.
TEST_F(AtomicSaveTest, ReadOnlyDataIsNotReplaced) {
    // With a folder open to everyone, the refusal has to come from the mode of the file itself. A
    // rename needs write permission on the folder and not on the file it replaces, so without a
    // separate check the read-only file would be lost.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0444), 0);
    EXPECT_TRUE(RunAsPlayer([&] { EXPECT_FALSE(scores::SaveHighscoreFile(data, NewTable())); }));
    EXPECT_EQ(ReadBytes(data), oldContent);
    EXPECT_EQ(ModeOf(data), 0444u);
    EXPECT_EQ(FolderEntries(folder.Path()), kOnlyData);
}

TEST_F(AtomicSaveTest, FolderThatTakesNoNewFileGetsWritableDataWrittenInPlace) {
    // Mode 0555 on the folder keeps the player from creating a temporary, while 0666 on the file
    // still lets it be opened for writing. That leaves the in-place write as the way to succeed.
    ASSERT_EQ(::chmod(data.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
    EXPECT_TRUE(RunAsPlayer([&] { EXPECT_TRUE(scores::SaveHighscoreFile(data, NewTable())); }));
    EXPECT_EQ(ReadBytes(data), Encoded(NewTable()));
    EXPECT_EQ(FolderEntries(folder.Path()), kOnlyData);
}

TEST_F(AtomicSaveTest, FolderThatTakesNoNewFileCannotGetANewData) {
    // Without an old file there is nothing to write in place, and the folder refuses a new one, so
    // both ways are closed.
    std::filesystem::remove(data);
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
    EXPECT_TRUE(RunAsPlayer([&] { EXPECT_FALSE(scores::SaveHighscoreFile(data, NewTable())); }));
    EXPECT_TRUE(FolderEntries(folder.Path()).empty());
}

// Works for every user, root included: the write stops part-way through the temporary file.
TEST_F(AtomicSaveTest, WriteCutShortByFileSizeLimitFails) {
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // A write beyond the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error that the save can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // The encoded table has 1600 bytes, so the limit of 100 is reached inside it. Lowering just
    // the soft limit lets a process without privileges raise it again afterwards.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    // A failed check in the helper does not leave this test, so the limit and the signal handler
    // are put back in any case.
    ExpectFailedSaveKeptOldFile();

    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
}

TEST_F(AtomicSaveTest, TargetThatIsAFolderFails) {
    // An empty folder takes over the target's name. The save has to fail without removing it,
    // putting anything in it or leaving a temporary next to it.
    std::filesystem::remove(data);
    std::filesystem::create_directory(data);

    EXPECT_FALSE(scores::SaveHighscoreFile(data, NewTable()));
    EXPECT_TRUE(std::filesystem::is_directory(data));
    EXPECT_TRUE(std::filesystem::is_empty(data));
    EXPECT_EQ(FolderEntries(folder.Path()), kOnlyData);
}

TEST_F(AtomicSaveTest, MissingFolderFails) {
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    // Goes straight to the platform function. The listing also proves that the missing parent
    // folder was not created on the way.
    EXPECT_FALSE(platform::WriteFileAtomically(folder / "absent" / "data", bytes));
    EXPECT_EQ(FolderEntries(folder.Path()), kOnlyData);
}

TEST_F(AtomicSaveTest, ReplacesContentAndKeepsPermissionBits) {
    for (const mode_t mode : {0600, 0640, 0444, 0755}) {
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << mode);
        // The pass before may have left a mode without write permission, so the file is made
        // writable before the old content goes back in. The mode under test is set last.
        ASSERT_EQ(::chmod(data.c_str(), 0600), 0);
        ASSERT_TRUE(WriteBytes(data, oldContent));
        ASSERT_EQ(::chmod(data.c_str(), mode), 0);

        ASSERT_TRUE(scores::SaveHighscoreFile(data, NewTable()));

        const scores::HighscoreFileBytes expected = scores::EncodeHighscoreTable(NewTable());
        EXPECT_EQ(ReadBytes(data), std::vector<std::uint8_t>(expected.begin(), expected.end()));
        EXPECT_EQ(ModeOf(data), mode);
        EXPECT_EQ(FolderEntries(folder.Path()), kOnlyData);
    }
}

TEST_F(AtomicSaveTest, NewFileGetsModeFilteredByUmask) {
    std::filesystem::remove(data);
    const std::vector<std::uint8_t> bytes = {9, 8, 7};
    for (const mode_t mask : {022, 077, 0}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        // The umask belongs to the whole process, so it is put back before an ASSERT can leave the
        // test.
        const mode_t previous = ::umask(mask);
        const bool saved = platform::WriteFileAtomically(data, bytes);
        ::umask(previous);

        ASSERT_TRUE(saved);
        // Mask 022 gives 0644, 077 gives 0600 and 0 gives 0666, the modes a plainly created file
        // would get.
        EXPECT_EQ(ModeOf(data), 0666 & ~mask);
        EXPECT_EQ(ReadBytes(data), bytes);
        EXPECT_EQ(FolderEntries(folder.Path()), kOnlyData);
        // The next pass needs a new file, because replacing an existing one keeps its mode and
        // would hide the effect of the mask.
        std::filesystem::remove(data);
    }
}

TEST_F(AtomicSaveTest, SymbolicLinkIsFollowedAndKept) {
    const std::filesystem::path real = folder / "real";
    ASSERT_TRUE(std::filesystem::create_directory(real));
    std::filesystem::rename(data, real / "data");
    // The relative target is resolved from the folder that holds the link, not from the working
    // directory.
    std::filesystem::create_symlink("real/data", data);

    ASSERT_TRUE(scores::SaveHighscoreFile(data, NewTable()));
    // A rename onto the link's own name would turn it into a regular file, so the new content has
    // to go to the file the link leads to.
    EXPECT_TRUE(std::filesystem::is_symlink(data));
    EXPECT_EQ(std::filesystem::read_symlink(data), "real/data");
    EXPECT_EQ(ReadBytes(real / "data"), Encoded(NewTable()));
    EXPECT_EQ(FolderEntries(real), kOnlyData);

    // A link to a file not made yet: the save makes it, as a plain write through the link would.
    std::filesystem::remove(real / "data");
    ASSERT_TRUE(scores::SaveHighscoreFile(data, NewTable()));
    EXPECT_TRUE(std::filesystem::is_symlink(data));
    EXPECT_EQ(ReadBytes(real / "data"), Encoded(NewTable()));
    EXPECT_EQ(FolderEntries(folder.Path()), (std::set<std::string>{"data", "real"}));
}

TEST_F(AtomicSaveTest, TemporariesOfInterruptedSavesGoButOneInUseStays) {
    // The names taken for leftovers have ".data." followed by six letters or digits. ".data.short"
    // has five characters there, "data.Ab12Cd" lacks the leading dot and ".other.Ab12Cd" belongs
    // to another target, so these three stay. ".data.InUse1" fits the pattern and is spared
    // because of its lock.
    for (const char* name : {".data.Ab12Cd", ".data.zzzzzz", ".data.000000", ".data.InUse1", ".data.short",
                             "data.Ab12Cd", ".other.Ab12Cd"}) {
        ASSERT_TRUE(WriteBytes(folder / name, oldContent));
    }
    // A save still running holds its temporary locked, even in another process.
    const int inUse = ::open((folder / ".data.InUse1").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(inUse, 0);
    // A flock lock belongs to the open file description, so it also conflicts with a descriptor
    // that the save opens in this same process. No second process is needed for the check.
    ASSERT_EQ(::flock(inUse, LOCK_EX), 0);

    ASSERT_TRUE(scores::SaveHighscoreFile(data, NewTable()));
    ::close(inUse);

    EXPECT_EQ(FolderEntries(folder.Path()),
              (std::set<std::string>{"data", ".data.InUse1", ".data.short", "data.Ab12Cd", ".other.Ab12Cd"}));
    EXPECT_EQ(ReadBytes(data), Encoded(NewTable()));
}

namespace {

// Watches the system calls of a save and can make one kind of them fail.
class RecordingFileCalls : public platform::posix::FileCalls {
public:
    enum class Call { Open, Write, Fsync, Close, Rename };
    struct Record {
        Call call;
        int fd = -1;
        std::string path; // Open: the file; Rename: the destination
        int flags = 0;
    };

    // Saves go through this object from here until its destructor. The destructor sets null and
    // not an earlier recorder, so the lifetimes of two recorders must not overlap.
    RecordingFileCalls() { platform::posix::FileCallsInPlace::Set(this); }
    ~RecordingFileCalls() override { platform::posix::FileCallsInPlace::Set(nullptr); }

    int Open(const char* path, int flags, mode_t mode) override {
        // An open that is made to fail leaves no record, whereas the other calls are recorded
        // before the failure is decided.
        if (Fails(Call::Open))
            return -1;
        const int fd = FileCalls::Open(path, flags, mode);
        records.push_back({Call::Open, fd, path, flags});
        return fd;
    }
    ssize_t Write(int fd, const void* data, size_t size) override {
        if (beforeFirstWrite) {
            // The hook is moved out and cleared before it runs, because it may start a save whose
            // writes come back to this method. If it were still set, it would start itself again
            // without end.
            const std::function<void()> hook = std::move(beforeFirstWrite);
            beforeFirstWrite = nullptr;
            hook();
        }
        records.push_back({Call::Write, fd, {}, 0});
        return Fails(Call::Write) ? -1 : FileCalls::Write(fd, data, size);
    }
    int Fsync(int fd) override {
        records.push_back({Call::Fsync, fd, {}, 0});
        return Fails(Call::Fsync) ? -1 : FileCalls::Fsync(fd);
    }
    int Close(int fd) override {
        records.push_back({Call::Close, fd, {}, 0});
        // The descriptor is really closed even when a failure is reported, so the simulated error
        // leaks nothing.
        const int result = FileCalls::Close(fd);
        return Fails(Call::Close) ? -1 : result;
    }
    int Rename(const char* from, const char* to) override {
        records.push_back({Call::Rename, -1, to, 0});
        return Fails(Call::Rename) ? -1 : FileCalls::Rename(from, to);
    }

    std::optional<Call> failing;
    std::vector<Record> records;
    std::function<void()> beforeFirstWrite; // runs once, in the middle of the save

private:
    bool Fails(Call call) {
        // An empty optional compares unequal to every call, so nothing fails until failing is set.
        // From then on each call of that kind fails, not just the first.
        if (failing != call)
            return false;
        errno = EIO;
        return true;
    }
};

using Call = RecordingFileCalls::Call;

} // namespace

TEST_F(AtomicSaveTest, TemporaryIsCreatedExclusivelyAndFlushedBeforeTheRename) {
    RecordingFileCalls calls;
    ASSERT_TRUE(scores::SaveHighscoreFile(data, NewTable()));

    const auto& r = calls.records;
    // The first open with O_CREAT is taken as that of the temporary, and its descriptor identifies
    // the later writes, flush and close.
    const auto created = std::find_if(r.begin(), r.end(),
                                      [](const auto& c) { return c.call == Call::Open && (c.flags & O_CREAT) != 0; });
    ASSERT_NE(created, r.end());
    // With O_EXCL the open fails if the name already exists, so a save cannot take over a file
    // that belongs to another one.
    EXPECT_EQ(created->flags & (O_CREAT | O_EXCL), O_CREAT | O_EXCL);
    // With start position 0, rfind can match nowhere but at the beginning, so the result 0 means
    // the name starts with ".data.".
    EXPECT_EQ(std::filesystem::path(created->path).filename().string().rfind(".data.", 0), 0u) << created->path;
    const int fd = created->fd;
    // Searching starts at the creation of the temporary, so an earlier use of the same descriptor
    // number does not count. If nothing matches, the result is r.size(), which makes the "less
    // than" checks below fail for a missing flush or close.
    const auto index = [&](Call call, int onFd) {
        const auto at = std::find_if(created, r.end(), [&](const auto& c) { return c.call == call && c.fd == onFd; });
        return at - r.begin();
    };
    const auto lastWrite =
        std::find_if(r.rbegin(), r.rend(), [&](const auto& c) { return c.call == Call::Write && c.fd == fd; });
    ASSERT_NE(lastWrite, r.rend());
    const auto rename = index(Call::Rename, -1);
    ASSERT_LT(rename, static_cast<std::ptrdiff_t>(r.size()));
    EXPECT_EQ(r[static_cast<std::size_t>(rename)].path, data.string());
    // Converts the reverse iterator to a forward index. With 8 records and the last write at index
    // 3, lastWrite is 4 steps from rbegin, so rend minus lastWrite is 4, and 4 - 1 = 3.
    EXPECT_LT(r.rend() - lastWrite - 1, index(Call::Fsync, fd));
    EXPECT_LT(index(Call::Fsync, fd), index(Call::Close, fd));
    EXPECT_LT(index(Call::Close, fd), rename);
}

TEST_F(AtomicSaveTest, EveryFailingStepLeavesTheOldFileAndNoTemporary) {
    for (const Call call : {Call::Open, Call::Write, Call::Fsync, Call::Close, Call::Rename}) {
        SCOPED_TRACE(static_cast<int>(call));
        // The recorder lives for one pass, so its destructor uninstalls it before the next step is
        // tried.
        RecordingFileCalls calls;
        calls.failing = call;
        ExpectFailedSaveKeptOldFile();
    }
}

// A second save to the same file may start while the first is still writing, from another
// thread or process. The first one's temporary is locked, so the second does not take it for
// one an interrupted save left behind: both succeed, and the save that renames last (here the
// first) decides what the file holds.
TEST_F(AtomicSaveTest, SaveStartedDuringAnotherLeavesItsTemporaryAndTheLastRenameWins) {
    const std::vector<std::uint8_t> first = {'f', 'i', 'r', 's', 't'};
    const std::vector<std::uint8_t> second = {'s', 'e', 'c', 'o', 'n', 'd', '!'};
    RecordingFileCalls calls;
    // Empty means that the hook did not run at all, which is a different failure from a second
    // save that returned false.
    std::optional<bool> secondSaved;
    // Runs inside the first save's first Write, when its temporary exists but has no bytes yet.
    // The second save goes through to its rename before the first one continues.
    calls.beforeFirstWrite = [&] {
        secondSaved = platform::WriteFileAtomically(data, second);
        EXPECT_EQ(ReadBytes(data), second);
        // The first save's temporary is still there, waiting for its bytes.
        EXPECT_EQ(FolderEntries(folder.Path()).size(), 2u);
    };

    EXPECT_TRUE(platform::WriteFileAtomically(data, first));
    ASSERT_TRUE(secondSaved.has_value());
    EXPECT_TRUE(*secondSaved);
    EXPECT_EQ(ReadBytes(data), first);
    EXPECT_EQ(FolderEntries(folder.Path()), kOnlyData);
}

// The plain write replaces the content too: nothing of a longer old file may stay behind it.
TEST_F(AtomicSaveTest, InPlaceWriteLeavesNoTailOfALongerOldFile) {
    // The empty content checks that the 300 old bytes go even when there is nothing to write over
    // them.
    const std::vector<std::vector<std::uint8_t>> contents = {{'n', 'e', 'w'}, {}};
    for (const auto& content : contents) {
        SCOPED_TRACE(testing::Message() << content.size() << " bytes");
        // The pass before left the folder at 0555, so it is opened for the setup and closed again
        // as the last step.
        ASSERT_EQ(::chmod(folder.Path().c_str(), 0777), 0);
        ASSERT_TRUE(WriteBytes(data, std::vector<std::uint8_t>(300, 'L')));
        ASSERT_EQ(::chmod(data.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
        struct stat before {};
        ASSERT_EQ(::stat(data.c_str(), &before), 0);

        EXPECT_TRUE(RunAsPlayer([&] { EXPECT_TRUE(platform::WriteFileAtomically(data, content)); }));
        EXPECT_EQ(ReadBytes(data), content);
        struct stat after {};
        ASSERT_EQ(::stat(data.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino); // the same file, written in place
        EXPECT_EQ(FolderEntries(folder.Path()), kOnlyData);
    }
}

// The rename changes the folder, not the file: until the folder is flushed too, a power cut
// may bring back the old file. The folder flushed is the one the rename was in, also when the
// file was reached through a link from another folder.
TEST_F(AtomicSaveTest, FolderOfTheRenameIsFlushedAfterIt) {
    const std::filesystem::path real = folder / "real";
    ASSERT_TRUE(std::filesystem::create_directory(real));
    const std::filesystem::path link = folder / "link";
    std::filesystem::create_symlink("real/data", link);
    const struct {
        std::filesystem::path file;
        std::filesystem::path renamedTo;
    } cases[] = {{data, data}, {link, real / "data"}};
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        RecordingFileCalls calls;
        ASSERT_TRUE(platform::WriteFileAtomically(c.file, bytes));
        ASSERT_EQ(ReadBytes(c.renamedTo), bytes);

        const auto& r = calls.records;
        const auto rename = std::find_if(r.begin(), r.end(), [](const auto& e) { return e.call == Call::Rename; });
        ASSERT_NE(rename, r.end());
        EXPECT_EQ(std::filesystem::path(rename->path), c.renamedTo);
        // The search begins at the rename, so a folder opened earlier does not count. O_DIRECTORY
        // tells an open of a folder from that of a file.
        const auto openFolder = std::find_if(
            rename, r.end(), [](const auto& e) { return e.call == Call::Open && (e.flags & O_DIRECTORY) != 0; });
        ASSERT_NE(openFolder, r.end());
        EXPECT_EQ(std::filesystem::path(openFolder->path), c.renamedTo.parent_path());
        ASSERT_GE(openFolder->fd, 0);
        const auto onFolder = [&](Call call) {
            // The value of call is copied because the returned predicate outlives the parameter,
            // while openFolder lives as long as the loop pass.
            return [&, call](const auto& e) { return e.call == call && e.fd == openFolder->fd; };
        };
        // Each search starts where the one before ended, which proves the order rename, open,
        // fsync, close on one descriptor.
        const auto sync = std::find_if(openFolder, r.end(), onFolder(Call::Fsync));
        ASSERT_NE(sync, r.end());
        EXPECT_NE(std::find_if(sync, r.end(), onFolder(Call::Close)), r.end());
    }
}
