/*
 * Runs platform::RunProgramAndWait on small shell scripts and judges it by its return value and by
 * the files the scripts leave behind. The fixture moves the process into a fresh folder, a test
 * writes a script named game there or in a second folder, and the marker file then shows whether
 * that script ran. Working folder and environment belong to the whole process, so these tests must
 * not share it with others running at the same time.
 */
#include "platform/Process.h"

#include "support/FolderFiles.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include <stdlib.h>

using testsupport::TempFolder;
using testsupport::WorkingFolder;

namespace {

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteScript(const std::filesystem::path& file, const std::string& body, std::filesystem::perms perms) {
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(file, perms);
}

constexpr auto kExecutable =
    std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec;

// Runs each test in a fresh working folder and puts the working folder and PATH back after.
class RunProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.ok());
        ASSERT_TRUE(elsewhere.ok());
        if (const char* path = ::getenv("PATH")) {
            oldPath = path;
        }
        inFolder.emplace(folder.Path());
    }
    void TearDown() override {
        // Steps out of the folder before the fixture's members are destroyed, so the process is
        // not standing in it by then.
        inFolder.reset();
        if (oldPath) {
            ::setenv("PATH", oldPath->c_str(), 1);
        }
        ::unsetenv("LAUNCHER_TEST_MARK");
    }

    TempFolder folder;
    TempFolder elsewhere;
    std::optional<std::string> oldPath;
    std::optional<WorkingFolder> inFolder;
};

} // namespace

TEST_F(RunProgramTest, RunsProgramInWorkingFolderAndWaitsForIt) {
    // The result only appears after a pause, so it is there on return only if we waited.
    // It records the argument count and an inherited variable.
    WriteScript(folder / "game", "sleep 0.3\nprintf '%s|%s' \"$#\" \"$LAUNCHER_TEST_MARK\" > ran.part\nmv ran.part ran",
                kExecutable);
    ::setenv("LAUNCHER_TEST_MARK", "inherited", 1);

    EXPECT_TRUE(platform::RunProgramAndWait("game"));

    // The count is 0 because the script gets no arguments. The rename at its end means that ran
    // appears complete or not at all.
    EXPECT_EQ(ReadText(folder / "ran"), "0|inherited");
}

TEST_F(RunProgramTest, MissingOrNotExecutableProgramFails) {
    EXPECT_FALSE(platform::RunProgramAndWait("game"));

    // Read and write but no execute bit: the file is found, yet cannot be started.
    WriteScript(folder / "game", "touch ran", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(platform::RunProgramAndWait("game"));
    EXPECT_FALSE(std::filesystem::exists(folder / "ran"));
}

TEST_F(RunProgramTest, ProgramOnlyOnSearchPathIsNotRun) {
    const std::filesystem::path marker = elsewhere / "ran-from-path";
    WriteScript(elsewhere / "game", "touch '" + marker.string() + "'", kExecutable);
    ::setenv("PATH", (elsewhere.Path().string() + ":" + oldPath.value_or("/usr/bin:/bin")).c_str(), 1);

    EXPECT_FALSE(platform::RunProgramAndWait("game"));
    EXPECT_FALSE(std::filesystem::exists(marker));

    // PATH is still the changed one here, so the success shows that the folder made the
    // difference.
    WriteScript(folder / "game", "touch ran-here", kExecutable);
    EXPECT_TRUE(platform::RunProgramAndWait("game"));
    EXPECT_TRUE(std::filesystem::exists(folder / "ran-here"));
    EXPECT_FALSE(std::filesystem::exists(marker));
}
