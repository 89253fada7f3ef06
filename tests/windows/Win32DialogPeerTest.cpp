// The Win32 backend's controls on the real window: the keyboard focus when the focused button
// is disabled.
#include "StandInLauncher.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using wintest::LauncherTemplateTest;
using wintest::Quit;
using wintest::WindowText;

// Moves the focus to the control as Tab would.
void FocusControl(HWND dialog, int id) {
    ::SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(::GetDlgItem(dialog, id)), TRUE);
}

// Strikes `key` at the control with the focus. With none the keyboard reaches nothing: the test
// has failed, and the window is closed so that it does not wait for ever.
void PressKeyAtFocus(HWND dialog, UINT key) {
    HWND focus = ::GetFocus();
    if (!focus || !::IsChild(dialog, focus)) {
        ADD_FAILURE() << "no control of the window has the focus";
        Quit(dialog);
        return;
    }
    wintest::PressKey(focus, key);
}

TEST_F(LauncherTemplateTest, UploadDisabledWhileFocusedHandsTheFocusOnAndTheKeyboardKeepsWorking) {
    HWND upload = nullptr;
    const int result = Run({
        [&](HWND dialog) {
            upload = ::GetDlgItem(dialog, res::IDC_UPLOAD);
            FocusControl(dialog, res::IDC_UPLOAD);
            ASSERT_EQ(::GetFocus(), upload);
            wintest::PressKey(upload, VK_SPACE); // its handler disables it
        },
        [&](HWND dialog) {
            EXPECT_EQ(launcher.commands, std::vector<int>{res::IDC_UPLOAD});
            EXPECT_FALSE(::IsWindowEnabled(upload));
            // The next control in Tab order: past the last one, the first, Play.
            EXPECT_EQ(::GetFocus(), ::GetDlgItem(dialog, IDOK));
            PressKeyAtFocus(dialog, VK_TAB);
        },
        [&](HWND dialog) {
            EXPECT_EQ(::GetFocus(), ::GetDlgItem(dialog, IDCANCEL));
            PressKeyAtFocus(dialog, VK_RETURN); // presses Quit, which has the focus
        },
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(launcher.commands, (std::vector<int>{res::IDC_UPLOAD, IDCANCEL}));
}

TEST_F(LauncherTemplateTest, DisablingAControlWithoutTheFocusLeavesTheFocusWhereItIs) {
    Run({[&](HWND dialog) {
        FocusControl(dialog, IDCANCEL);
        launcher.EnableDlgItem(res::IDC_DOWNLOAD, false);
        EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(dialog, res::IDC_DOWNLOAD)));
        EXPECT_EQ(::GetFocus(), ::GetDlgItem(dialog, IDCANCEL));
        Quit(dialog);
    }});
}

} // namespace
