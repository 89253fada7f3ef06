// Starting the game on Windows: "vornask.exe" from the working folder by its full path, with an
// empty command line, inheriting the environment, waited for, its handles closed.
#include "platform/Process.h"

#include "support/Environment.h"
#include "support/TempFolder.h"
#include "support/Wine.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>

namespace {

std::wstring ReadWide(const std::filesystem::path& file) {
    std::wifstream in(file);
    std::wstringstream text;
    text << in.rdbuf();
    return text.str();
}

DWORD HandleCount() {
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return count;
}

class RunProgramTest : public testing::Test {
protected:
    void InstallProbe(const std::filesystem::path& folder) {
        std::filesystem::copy_file(PROCESS_PROBE_PATH, folder / "vornask.exe");
    }
    ~RunProgramTest() override { testsupport::UnsetEnvironment("LAUNCHER_TEST_MARK"); }

    testsupport::TempWorkingFolder folder;
};

TEST_F(RunProgramTest, RunsTheGameInTheWorkingFolderWithAnEmptyCommandLineAndWaits) {
    InstallProbe(folder.Path());
    testsupport::SetEnvironment("LAUNCHER_TEST_MARK", "inherited");
    const DWORD handlesBefore = HandleCount();

    EXPECT_TRUE(platform::RunProgramAndWait("vornask.exe"));

    // The result appears only after a pause, so it is there on return only if we waited.
    const std::wstring ran = ReadWide(folder.Path() / "ran");
    if (wintest::RunningUnderWine()) {
        // Wine (8.0) gives a process started with an empty command line its quoted program path
        // as command line; Windows passes the empty one on.
        EXPECT_EQ(ran, L"\"" + (folder.Path() / "vornask.exe").wstring() + L"\"|inherited");
    } else {
        EXPECT_EQ(ran, L"|inherited");
    }
    EXPECT_EQ(HandleCount(), handlesBefore) << "the process and thread handles were not closed";
}

TEST_F(RunProgramTest, MissingGameFailsAndOneOnlyOnTheSearchPathIsNotRun) {
    EXPECT_FALSE(platform::RunProgramAndWait("vornask.exe"));

    testsupport::TempWorkingFolder elsewhere; // now the working folder
    InstallProbe(elsewhere.Path());
    const std::filesystem::path inElsewhere = elsewhere.Path();
    std::filesystem::current_path(folder.Path());
    const char* path = std::getenv("PATH");
    testsupport::SetEnvironment("PATH", inElsewhere.string() + ";" + (path ? path : ""));
    const bool ran = platform::RunProgramAndWait("vornask.exe");
    testsupport::SetEnvironment("PATH", path ? path : "");

    EXPECT_FALSE(ran);
    EXPECT_FALSE(std::filesystem::exists(inElsewhere / "ran"));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "ran"));
}

} // namespace
