// The Win32 backend's controls on the real window: the keyboard focus when the focused button
// is disabled, and server texts shown as they are, '&' included.
#include "StandInLauncher.h"

#include "support/ScreenCapture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>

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

// Where the text of a control is drawn, by its dark pixels: the right edge of the ink in the
// control's client area, 0 when there is none.
int InkRightEdge(HWND control) {
    RECT client{};
    ::GetClientRect(control, &client);
    ::MapWindowPoints(control, nullptr, reinterpret_cast<POINT*>(&client), 2);
    const wintest::ScreenPixels shot = wintest::CaptureScreen(client);
    int right = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = right; x < shot.width; ++x) {
            const std::uint32_t pixel = shot.rgb[static_cast<std::size_t>(y) * shot.width + x];
            if (((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF) < 3 * 128)
                right = x + 1;
        }
    }
    return right;
}

int TextWidth(HWND control, const std::wstring& text) {
    HDC dc = ::GetDC(control);
    HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, previous);
    ::ReleaseDC(control, dc);
    return size.cx;
}

// Drawn as a character, the '&' in "Tom & Jerry" takes its own width beyond what "Tom  Jerry"
// takes; taken as a mnemonic prefix it goes, and the space after it is underlined: the text
// then ends where "Tom  Jerry" ends. `inkWithout` is where the control's ink ended for that.
::testing::AssertionResult AmpersandDrawn(HWND control, int inkWithout) {
    const int ampersand = TextWidth(control, L"&");
    const int ink = InkRightEdge(control);
    const std::string numbers = "ink ends at " + std::to_string(ink) + " px, at " + std::to_string(inkWithout) +
                                " px for \"Tom  Jerry\"; '&' is " + std::to_string(ampersand) + " px wide";
    if (inkWithout > 0 && 2 * (ink - inkWithout) > ampersand)
        return ::testing::AssertionSuccess() << numbers;
    return ::testing::AssertionFailure() << numbers;
}

void Redraw(HWND control) {
    ::InvalidateRect(control, nullptr, TRUE);
    ::UpdateWindow(control);
}

TEST_F(LauncherTemplateTest, ServerTextsShowTheAmpersandItself) {
    const int ids[] = {res::IDC_MOTD, res::IDC_STATUS};
    std::map<int, int> inkWithout;
    Run({
        [&](HWND dialog) {
            for (const int id : ids) {
                EXPECT_NE(::GetWindowLongPtrW(::GetDlgItem(dialog, id), GWL_STYLE) & SS_NOPREFIX, 0) << id;
                launcher.SetDlgItemText(id, "Tom  Jerry");
            }
        },
        // Each a step of its own: what the controls painted is on the screen by the next.
        [&](HWND dialog) {
            for (const int id : ids) {
                inkWithout[id] = InkRightEdge(::GetDlgItem(dialog, id));
                launcher.SetDlgItemText(id, "Tom & Jerry");
                EXPECT_EQ(WindowText(::GetDlgItem(dialog, id)), L"Tom & Jerry");
            }
        },
        [&](HWND dialog) {
            for (const int id : ids)
                EXPECT_TRUE(AmpersandDrawn(::GetDlgItem(dialog, id), inkWithout[id])) << id;
            // The same control taking '&' as a prefix, to show that the check tells the two apart.
            HWND motd = ::GetDlgItem(dialog, res::IDC_MOTD);
            ::SetWindowLongPtrW(motd, GWL_STYLE,
                                ::GetWindowLongPtrW(motd, GWL_STYLE) & ~static_cast<LONG_PTR>(SS_NOPREFIX));
            Redraw(motd);
        },
        [&](HWND dialog) {
            EXPECT_FALSE(AmpersandDrawn(::GetDlgItem(dialog, res::IDC_MOTD), inkWithout[res::IDC_MOTD]));
            Quit(dialog);
        },
    });
}

} // namespace
