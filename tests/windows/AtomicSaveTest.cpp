// The atomic save of "data" on Windows: the same rules as on POSIX, seen through Win32.
#include "platform/AtomicFile.h"

#include "platform/windows/FileCalls.h"
#include "scores/HighscoreFile.h"
#include "scores/HighscoreFileCodec.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Saves highscore tables over a "data" file in a temporary folder and checks the content, the
// attributes and the exact folder listing after success and after failure. Some tests use the file
// system alone; others put a RecordingFileCalls or a class derived from it between the save and
// the Win32 calls. Such an object takes effect when constructed and stops when destroyed, so its
// scope decides which saves it sees. Together the tests pin the order create, write, flush, close,
// replace, with a move where there is no old file or the replace broke off part-way.
std::set<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Each char is converted to an unsigned byte, so 0xFF, read as -1 where char is signed, becomes
// 255 again. A file that cannot be opened reads as empty.
Bytes ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// For a missing file the result is INVALID_FILE_ATTRIBUTES, which has all bits set, so a mask test
// alone does not prove that the file exists.
DWORD AttributesOf(const std::filesystem::path& file) {
    return ::GetFileAttributesW(file.c_str());
}

// Builds an equal table on each call, so a test can save one and encode another for the
// comparison.
scores::HighscoreTable NewTable() {
    scores::HighscoreTable table = scores::DefaultHighscoreTable();
    table[scores::kTopEntryIndex].Score = 123456;
    return table;
}

Bytes Encoded(const scores::HighscoreTable& table) {
    const scores::HighscoreFileBytes bytes = scores::EncodeHighscoreTable(table);
    return {bytes.begin(), bytes.end()};
}

// Compared as an exact set, so a temporary left behind fails the test even when "data" is right.
const std::set<std::string> kOnlyData = {"data"};

class AtomicSaveTest : public testing::Test {
protected:
    void SetUp() override { WriteBytes(data, oldContent); }
    // Windows refuses to delete a read-only file, so the attribute is taken off before the
    // fixture's members, the temporary folder among them, are destroyed. Where "data" is missing
    // the call fails and nothing depends on it.
    void TearDown() override { ::SetFileAttributesW(data.c_str(), FILE_ATTRIBUTE_NORMAL); }

    // A failed save reports it, leaves the old file as it was and no temporary beside it.
    void ExpectFailedSaveKeptOldFile() {
        EXPECT_FALSE(scores::SaveHighscoreFile(data, NewTable()));
        EXPECT_EQ(ReadBytes(data), oldContent);
        EXPECT_EQ(FolderEntries(folder.Path()), kOnlyData);
    }

    // Declared before data, whose initializer calls folder.Path(); members are initialized in the
    // order of declaration.
    testsupport::TempWorkingFolder folder;
    std::filesystem::path data = folder.Path() / "data";
    // Holds a zero byte and 0xFF, so a comparison that stopped at a zero or changed high bytes
    // would show.
    Bytes oldContent = {'o', 'l', 'd', 0, 0xFF};
};

TEST_F(AtomicSaveTest, ReplacesContentAndKeepsAttributes) {
    constexpr DWORD kHidden = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(::SetFileAttributesW(data.c_str(), kHidden));
    if ((AttributesOf(data) & kHidden) != kHidden) {
        // Wine keeps such attributes only on file systems with extended attributes.
        GTEST_SKIP() << "this file system does not keep the hidden attribute";
    }
    ASSERT_TRUE(scores::SaveHighscoreFile(data, NewTable()));
    EXPECT_EQ(ReadBytes(data), Encoded(NewTable()));
    // A newly made file is not hidden by itself, so the bit can only have come over from the old
    // file.
    EXPECT_EQ(AttributesOf(data) & kHidden, kHidden);
    EXPECT_EQ(FolderEntries(folder.Path()), kOnlyData);
}

TEST_F(AtomicSaveTest, BareNameInTheWorkingFolderIsReplacedAgainAndAgain) {
    for (int round = 0; round < 3; ++round) {
        scores::HighscoreTable table = NewTable();
        // Gives each round its own content, so a round that wrote nothing would leave the bytes of
        // the one before and fail.
        table[0].Score = round;
        // A bare name has no folder part, so the save has to place its temporary in the working
        // folder; the check reads the same file by its full path.
        ASSERT_TRUE(scores::SaveHighscoreFile("data", table));
        EXPECT_EQ(ReadBytes(data), Encoded(table));
    }
    EXPECT_EQ(FolderEntries(folder.Path()), kOnlyData);
}

TEST_F(AtomicSaveTest, FirstSaveMakesTheFile) {
    // ReplaceFileW needs an existing file to replace, so a first save has to take another way, the
    // move.
    std::filesystem::remove(data);
    ASSERT_TRUE(scores::SaveHighscoreFile(data, NewTable()));
    EXPECT_EQ(ReadBytes(data), Encoded(NewTable()));
    EXPECT_EQ(FolderEntries(folder.Path()), kOnlyData);
}

TEST_F(AtomicSaveTest, ReadOnlyDataIsNotReplaced) {
    // The folder still takes new files; only the attribute on the target stands against the save.
    ASSERT_TRUE(::SetFileAttributesW(data.c_str(), FILE_ATTRIBUTE_READONLY));
    ExpectFailedSaveKeptOldFile();
    EXPECT_NE(AttributesOf(data) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(AtomicSaveTest, TargetThatIsAFolderOrInAMissingFolderFails) {
    std::filesystem::remove(data);
    std::filesystem::create_directory(data);
    EXPECT_FALSE(scores::SaveHighscoreFile(data, NewTable()));
    // An empty folder shows that no temporary was put inside the target either.
    EXPECT_TRUE(std::filesystem::is_empty(data));
    // The missing parent must not be created on the way; the listing below would show "absent".
    EXPECT_FALSE(platform::WriteFileAtomically(folder.Path() / "absent" / "data", oldContent));
    EXPECT_EQ(FolderEntries(folder.Path()), kOnlyData);
}

TEST_F(AtomicSaveTest, TemporariesOfInterruptedSavesGoButOneInUseStays) {
    // A leftover is known by ".data." and exactly six characters after it. The first three names
    // fit and go. ".data.InUse1" fits too but is held open, ".data.short" has only five
    // characters, and the last two begin differently, so these four stay.
    for (const char* name : {".data.Ab12Cd", ".data.zzzzzz", ".data.000000", ".data.InUse1", ".data.short",
                             "data.Ab12Cd", ".other.Ab12Cd"})
        WriteBytes(folder.Path() / name, oldContent);
    // A save still running holds its temporary open without sharing it for deletion.
    HANDLE inUse = ::CreateFileW((folder.Path() / ".data.InUse1").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(inUse, INVALID_HANDLE_VALUE);

    // Runs while the handle is still open, so deleting that temporary fails; the save must succeed
    // all the same.
    ASSERT_TRUE(scores::SaveHighscoreFile(data, NewTable()));
    ::CloseHandle(inUse);

    EXPECT_EQ(FolderEntries(folder.Path()),
              (std::set<std::string>{"data", ".data.InUse1", ".data.short", "data.Ab12Cd", ".other.Ab12Cd"}));
    EXPECT_EQ(ReadBytes(data), Encoded(NewTable()));
}

// Watches the system calls of a save and can make one kind of them fail.
class RecordingFileCalls : public platform::windows::FileCalls {
public:
    enum class Call { Create, Write, Flush, Close, Replace, Move };
    struct Record {
        Call call;
        // Stays invalid for Replace and Move, which work on paths and have no handle.
        HANDLE file = INVALID_HANDLE_VALUE;
        std::wstring path; // Create: the file; Replace and Move: the destination
        DWORD share = 0;
        DWORD disposition = 0; // Create: the disposition; Move: the flags
    };

    RecordingFileCalls() { platform::windows::FileCallsInPlace::Set(this); }
    // Clears the hook whoever set it last, so the lifetimes of two recorders must not overlap.
    ~RecordingFileCalls() override { platform::windows::FileCallsInPlace::Set(nullptr); }

    HANDLE Create(const wchar_t* path, DWORD access, DWORD share, DWORD disposition) override {
        if (Fails(Call::Create))
            return INVALID_HANDLE_VALUE;
        HANDLE file = FileCalls::Create(path, access, share, disposition);
        // Recorded after the call, since the handle is known only then. A Create made to fail
        // above leaves no record, unlike the other calls, which are recorded before they may fail.
        records.push_back({Call::Create, file, path, share, disposition});
        return file;
    }
    BOOL Write(HANDLE file, const void* data, DWORD size, DWORD* written) override {
        records.push_back({Call::Write, file, {}, 0, 0});
        return Fails(Call::Write) ? FALSE : FileCalls::Write(file, data, size, written);
    }
    BOOL Flush(HANDLE file) override {
        records.push_back({Call::Flush, file, {}, 0, 0});
        return Fails(Call::Flush) ? FALSE : FileCalls::Flush(file);
    }
    BOOL Close(HANDLE file) override {
        records.push_back({Call::Close, file, {}, 0, 0});
        // The handle is really closed even when a failure is to be reported; left open and
        // unshared, it would keep the save from deleting its temporary.
        const BOOL closed = FileCalls::Close(file);
        return Fails(Call::Close) ? FALSE : closed;
    }
    BOOL Replace(const wchar_t* replaced, const wchar_t* replacement) override {
        records.push_back({Call::Replace, INVALID_HANDLE_VALUE, replaced, 0, 0});
        return Fails(Call::Replace) ? FALSE : FileCalls::Replace(replaced, replacement);
    }
    BOOL Move(const wchar_t* from, const wchar_t* to, DWORD flags) override {
        records.push_back({Call::Move, INVALID_HANDLE_VALUE, to, 0, flags});
        return Fails(Call::Move) ? FALSE : FileCalls::Move(from, to, flags);
    }

    // Empty means that no call is made to fail, since an empty optional equals no Call.
    std::optional<Call> failing;
    // An ordinary error on purpose: access denied on Create and the codes for an unmovable
    // replacement send the save down other paths, which have their own tests.
    DWORD failure = ERROR_WRITE_FAULT;
    std::vector<Record> records;

protected:
    // Sets the error code last, and the callers return straight after it, so the save reads this
    // code and not one from a real call.
    bool Fails(Call call) {
        if (failing != call)
            return false;
        ::SetLastError(failure);
        return true;
    }
};

using Call = RecordingFileCalls::Call;

TEST_F(AtomicSaveTest, TemporaryIsCreatedExclusivelyUnsharedAndFlushedBeforeTheReplace) {
    RecordingFileCalls calls;
    ASSERT_TRUE(scores::SaveHighscoreFile(data, NewTable()));

    const auto& r = calls.records;
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].call, Call::Create);
    // CREATE_NEW fails when the name is already taken, so a save cannot write into the temporary
    // of another.
    EXPECT_EQ(r[0].disposition, static_cast<DWORD>(CREATE_NEW));
    // Without sharing, the clean-up of another save cannot delete this temporary while it is being
    // written.
    EXPECT_EQ(r[0].share, 0u);
    EXPECT_EQ(std::filesystem::path(r[0].path).filename().wstring().rfind(L".data.", 0), 0u);
    // Matches on the handle of the first Create, so calls on other files do not count. A call that
    // is missing gives r.end(), which makes the order checks below fail.
    const auto at = [&](Call call) {
        return std::find_if(r.begin(), r.end(), [&](const auto& c) { return c.call == call && c.file == r[0].file; });
    };
    const auto lastWrite = std::find_if(r.rbegin(), r.rend(), [&](const auto& c) { return c.call == Call::Write; });
    const auto replace = std::find_if(r.begin(), r.end(), [](const auto& c) { return c.call == Call::Replace; });
    ASSERT_NE(lastWrite, r.rend());
    ASSERT_NE(replace, r.end());
    EXPECT_EQ(std::filesystem::path(replace->path), data);
    // Turns the reverse iterator into a forward index. With the records Create, Write, Flush,
    // Close, Replace, the write is 3 steps from rbegin, so 5 - 3 - 1 = 1, which is below the flush
    // at 2.
    EXPECT_LT(r.rend() - lastWrite - 1, at(Call::Flush) - r.begin());
    EXPECT_LT(at(Call::Flush), at(Call::Close));
    EXPECT_LT(at(Call::Close), replace);
}

TEST_F(AtomicSaveTest, EveryFailingStepLeavesTheOldFileAndNoTemporary) {
    // Move is absent because a save over an existing "data" goes by Replace; it gets its own check
    // below, after "data" is removed. Each round also relies on the round before having left the
    // old file intact.
    for (const Call call : {Call::Create, Call::Write, Call::Flush, Call::Close, Call::Replace}) {
        SCOPED_TRACE(static_cast<int>(call));
        RecordingFileCalls calls;
        calls.failing = call;
        ExpectFailedSaveKeptOldFile();
    }
    std::filesystem::remove(data);
    RecordingFileCalls calls;
    calls.failing = Call::Move;
    EXPECT_FALSE(scores::SaveHighscoreFile(data, NewTable()));
    EXPECT_TRUE(FolderEntries(folder.Path()).empty());
}

// Where the folder takes no new file (access denied), a "data" that may be written is written
// in place, as the plain write did; without a "data" there is nothing to write into.
TEST_F(AtomicSaveTest, FolderThatTakesNoNewFileGetsWritableDataWrittenInPlace) {
    class DenyNewFiles : public RecordingFileCalls {
    public:
        HANDLE Create(const wchar_t* path, DWORD access, DWORD share, DWORD disposition) override {
            // Only the making of new files is denied. Opening the existing "data" uses another
            // disposition and goes through, which is what writing in place needs.
            if (disposition == CREATE_NEW) {
                ::SetLastError(ERROR_ACCESS_DENIED);
                return INVALID_HANDLE_VALUE;
            }
            return RecordingFileCalls::Create(path, access, share, disposition);
        }
    };
    {
        DenyNewFiles calls;
        ASSERT_TRUE(scores::SaveHighscoreFile(data, NewTable()));
        EXPECT_EQ(ReadBytes(data), Encoded(NewTable()));
        EXPECT_EQ(FolderEntries(folder.Path()), kOnlyData);
    }
    // The first recorder has ended with its block, so this removal and the second recorder start
    // from a cleared hook.
    std::filesystem::remove(data);
    DenyNewFiles calls;
    EXPECT_FALSE(scores::SaveHighscoreFile(data, NewTable()));
    EXPECT_TRUE(FolderEntries(folder.Path()).empty());
}

// ReplaceFileW failing after it has begun on the old file, as Windows may: the old file deleted
// (or left, when the failure came first), the temporary still under its own name.
class ReplaceFailsPartWay : public RecordingFileCalls {
public:
    ReplaceFailsPartWay(DWORD error, bool removesOldFile) : error_(error), removesOldFile_(removesOldFile) {}

    BOOL Replace(const wchar_t* replaced, const wchar_t*) override {
        records.push_back({Call::Replace, INVALID_HANDLE_VALUE, replaced, 0, 0});
        // The deletion comes before SetLastError because DeleteFileW may change the last error,
        // and the save decides by that code. The replacement path is left unnamed since the
        // temporary stays untouched.
        if (removesOldFile_)
            ::DeleteFileW(replaced);
        ::SetLastError(error_);
        return FALSE;
    }

private:
    DWORD error_;
    bool removesOldFile_;
};

struct PartWayCase {
    const char* name;
    DWORD error;
    bool removesOldFile;
};
// Each code comes with the old file gone and with it still there, so the save cannot conclude from
// the code alone whether "data" exists.
const PartWayCase kPartWayCases[] = {
    {"cannot move the replacement, old file deleted", ERROR_UNABLE_TO_MOVE_REPLACEMENT, true},
    {"cannot move the replacement, old file still there", ERROR_UNABLE_TO_MOVE_REPLACEMENT, false},
    {"cannot move the replacement (2), old file gone", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true},
    {"cannot move the replacement (2), old file still there", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, false},
};

TEST_F(AtomicSaveTest, ReplaceThatFailsPartWayStillEndsWithTheNewContentInPlace) {
    for (const PartWayCase& c : kPartWayCases) {
        SCOPED_TRACE(c.name);
        // The case before left the new content, with which a save that did nothing would pass.
        WriteBytes(data, oldContent);
        ReplaceFailsPartWay calls(c.error, c.removesOldFile);
        EXPECT_TRUE(scores::SaveHighscoreFile(data, NewTable()));
        EXPECT_EQ(ReadBytes(data), Encoded(NewTable()));
        EXPECT_EQ(FolderEntries(folder.Path()), kOnlyData);
        const auto move = std::find_if(calls.records.begin(), calls.records.end(),
                                       [](const auto& r) { return r.call == Call::Move; });
        ASSERT_NE(move, calls.records.end());
        EXPECT_EQ(std::filesystem::path(move->path), data);
        // For a Move this field holds the flags. MOVEFILE_REPLACE_EXISTING is needed in the cases
        // where the old file is still there; MOVEFILE_WRITE_THROUGH makes the call return only
        // once the move is on the disk.
        EXPECT_EQ(move->disposition, static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    }
}

TEST_F(AtomicSaveTest, OtherReplaceFailuresLeaveTheOldFileAndMoveNothing) {
    for (const DWORD error : {static_cast<DWORD>(ERROR_UNABLE_TO_REMOVE_REPLACED),
                              static_cast<DWORD>(ERROR_ACCESS_DENIED), static_cast<DWORD>(ERROR_SHARING_VIOLATION)}) {
        SCOPED_TRACE(error);
        ReplaceFailsPartWay calls(error, false);
        ExpectFailedSaveKeptOldFile();
        // A move here would write over a file that the system has just declined to replace, for
        // instance one in use by another program.
        EXPECT_TRUE(std::none_of(calls.records.begin(), calls.records.end(),
                                 [](const auto& r) { return r.call == Call::Move; }));
    }
}

// When the new content cannot be moved in either, the save fails. With the old file still
// there the temporary goes as after any failure; with the old file gone it stays, the one copy
// of anything, until the next save.
TEST_F(AtomicSaveTest, ReplaceThatFailsPartWayAndAMoveThatFailsTooReportFailure) {
    {
        ReplaceFailsPartWay calls(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, false);
        // Replace is overridden and does not look at this field, so both steps fail, each with its
        // own error.
        calls.failing = Call::Move;
        ExpectFailedSaveKeptOldFile();
    }
    {
        ReplaceFailsPartWay calls(ERROR_UNABLE_TO_MOVE_REPLACEMENT, true);
        calls.failing = Call::Move;
        EXPECT_FALSE(scores::SaveHighscoreFile(data, NewTable()));
    }
    const std::set<std::string> left = FolderEntries(folder.Path());
    // Asserted, because the lines below dereference the first element.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->rfind(".data.", 0), 0u);
    // The temporary must be complete, since it is then the only copy of the scores.
    EXPECT_EQ(ReadBytes(folder.Path() / *left.begin()), Encoded(NewTable()));

    // No hook is set any more and "data" is missing, so this save moves its own temporary in and
    // clears away the one left before.
    ASSERT_TRUE(scores::SaveHighscoreFile(data, NewTable()));
    EXPECT_EQ(FolderEntries(folder.Path()), kOnlyData);
}

} // namespace
