#pragma once

// The launcher's real window template on the Win32 backend, run by a stand-in dialog rather
// than the launcher's own, whose logic the window-logic tests cover: what these tests look at
// is how the backend builds and runs the controls.

// First, so that the toolkit's CDialog::SetDlgItemText is declared and called under its own
// name, which <windows.h> would make SetDlgItemTextW.
#include <windows.h>
#undef SetDlgItemText

#include "res/LauncherResources.h"
#include "res/ResourceIds.h"
#include "support/DialogDriver.h"
#include "toolkit/Dialog.h"
#include "toolkit/Resources.h"
#include "toolkit/win32/Win32Toolkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wintest {

inline const wchar_t* const kLauncherTitle = L"VARIZIRURODAZA 1.1";

// Records the commands that reach it. Quit ends it; Upload disables Upload, as the launcher
// does once its list is sent.
class StandInLauncher : public tk::CDialog {
public:
    StandInLauncher() : tk::CDialog(res::IDD_LAUNCHER) {}

    std::vector<int> commands;

private:
    void OnPlay() { commands.push_back(IDOK); }
    void OnQuit() {
        commands.push_back(IDCANCEL);
        EndDialog(IDCANCEL);
    }
    void OnDownload() { commands.push_back(res::IDC_DOWNLOAD); }
    void OnUpload() {
        commands.push_back(res::IDC_UPLOAD);
        EnableDlgItem(res::IDC_UPLOAD, false);
    }

    const tk::CommandTable* GetCommandTable() const override {
        static const auto table = tk::MessageMap<StandInLauncher>()
                                      .OnCommand(IDOK, &StandInLauncher::OnPlay)
                                      .OnCommand(IDCANCEL, &StandInLauncher::OnQuit)
                                      .OnCommand(res::IDC_DOWNLOAD, &StandInLauncher::OnDownload)
                                      .OnCommand(res::IDC_UPLOAD, &StandInLauncher::OnUpload);
        return &table;
    }
};

// The Win32 toolkit and the launcher's resources for one test, and the stand-in to run.
class LauncherTemplateTest : public testing::Test {
protected:
    LauncherTemplateTest() {
        tk::SetToolkit(&toolkit);
        tk::SetResourceProvider(&resources);
    }
    ~LauncherTemplateTest() override {
        tk::SetToolkit(nullptr);
        tk::SetResourceProvider(nullptr);
    }

    // Runs the stand-in modally while `steps` drive its window; returns its result.
    int Run(std::vector<Step> steps) {
        WhenWindowShows(kLauncherTitle, std::move(steps));
        const int result = launcher.DoModal();
        EXPECT_TRUE(AllWatchesFinished()) << "the window ended before every step ran";
        return result;
    }

    tk::win32::Win32Toolkit toolkit{::GetModuleHandleW(nullptr)};
    res::LauncherResources resources;
    StandInLauncher launcher;
};

inline std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Ends the window through Quit, as a click on it would.
inline void Quit(HWND dialog) {
    ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

} // namespace wintest
