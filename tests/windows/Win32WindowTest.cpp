// The launcher's real Win32 window, on the display of the Wine session: where its controls
// sit, how it starts, its system menu, the About box, the keyboard, the status line while an
// exchange blocks, and a screenshot.
#include "client/StatusLines.h"
#include "res/LauncherResources.h"
#include "res/ResourceIds.h"
#include "support/DialogDriver.h"
#include "support/ScreenCapture.h"
#include "support/TempFolder.h"
#include "support/WinsockListener.h"
#include "toolkit/Application.h"
#include "toolkit/Resources.h"
#include "toolkit/win32/Win32Toolkit.h"
#include "ui/LauncherDialog.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

using wintest::Step;

namespace {

const wchar_t* const kMainTitle = L"VARIZIRURODAZA 1.1";
const wchar_t* const kAboutTitle = L"About VariziRurodaza";

// InitInstance does nothing because the tests open their windows themselves, through RunLauncher
// or AfxMessageBox.
class TestApp final : public tk::CWinApp {
public:
    void InitInstance() override {}
};

// Built from the path of the running executable, so the answer does not change with the current
// directory.
std::filesystem::path ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

// Gives at most 255 characters, the rest of the buffer being the terminator; longer text is cut. A
// window without text, or a null handle, gives an empty string because the buffer starts zeroed.
std::wstring WindowText(HWND window) {
    wchar_t text[256] = {};
    ::GetWindowTextW(window, text, 256);
    return text;
}

// As the dialog manager converts a template's rectangle: position and size each on their own,
// so a rounded position and a rounded size may add up to one pixel more than the rounded edge.
RECT DialogUnitsToPixels(HWND dialog, int x, int y, int width, int height) {
    // With a base unit 6 pixels wide, x = 1 and width = 1 each map to 1.5 and round to 2, so the
    // right edge lands at 4. Mapping the edge 2 in one go would give 3.
    RECT position{x, y, 0, 0};
    RECT size{0, 0, width, height};
    ::MapDialogRect(dialog, &position);
    ::MapDialogRect(dialog, &size);
    return {position.left, position.top, position.left + size.right, position.top + size.bottom};
}

// The RECT is mapped as two points, its top-left and bottom-right corners. The result is the
// child's outer rectangle measured from the dialog's client origin, which is where template
// positions are measured from too.
RECT RectInClient(HWND dialog, HWND child) {
    RECT rect = wintest::ScreenRectOf(child);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Integer division drops half a pixel, so the centres of two windows with odd and even sizes can
// differ by one even when one is centred over the other. The About box test allows for that.
POINT CentreOf(const RECT& rect) {
    return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// Posted rather than sent: the dialog's loop handles the command after the current step has
// returned, so the window is still there for the rest of the step.
void CloseWith(HWND dialog, int command) {
    ::PostMessageW(dialog, WM_COMMAND, command, 0);
}

// Registers the real toolkit and the launcher's resources for one test, and gives the tests a
// modal run of the main window driven by steps.
class Win32Window : public testing::Test {
protected:
    // The members are already built when this body runs, so the registered pointers refer to
    // complete objects.
    Win32Window() {
        tk::SetToolkit(&toolkit);
        tk::SetResourceProvider(&resources);
    }
    // This body runs before the members are destroyed, so the global pointers are cleared while
    // the toolkit and the resources still exist.
    ~Win32Window() override {
        tk::SetToolkit(nullptr);
        tk::SetResourceProvider(nullptr);
    }

    // Runs the main window modally while `steps` drive it; returns its result.
    int RunLauncher(std::vector<Step> steps, LauncherSettings settings = {}) {
        // The watch has to be set up first: DoModal returns only when the dialog has closed, and
        // the steps run from timer ticks inside its loop.
        wintest::WhenWindowShows(kMainTitle, std::move(steps));
        CLauncherDialog dialog(nullptr, std::move(settings));
        // Both pointers refer to a local dialog, so they are reset below before it goes out of
        // scope.
        app.m_pMainWnd = &dialog;
        launcher = &dialog;
        const int result = dialog.DoModal();
        launcher = nullptr;
        app.m_pMainWnd = nullptr;
        // The call also drops any watch left over, so that it cannot drive a window of the next
        // test.
        EXPECT_TRUE(wintest::AllWatchesFinished()) << "the window ended before every step ran";
        return result;
    }

    testsupport::TempWorkingFolder folder;
    tk::win32::Win32Toolkit toolkit{::GetModuleHandleW(nullptr)};
    res::LauncherResources resources;
    TestApp app;
    CLauncherDialog* launcher = nullptr; // while RunLauncher runs
};

TEST_F(Win32Window, ControlsSitWhereTheTemplatePutsThem) {
    const tk::DialogTemplate& layout = res::LauncherDialogTemplate();
    RunLauncher({[&](HWND dialog) {
        // Four horizontal and eight vertical dialog units make exactly one base unit, so this
        // rectangle's right and bottom are the base unit in pixels.
        const RECT unit = DialogUnitsToPixels(dialog, 0, 0, 4, 8);
        std::printf("dialog base units reported by the system: %ld x %ld pixels\n", unit.right, unit.bottom);

        RECT client{};
        ::GetClientRect(dialog, &client);
        // The template's size is that of the client area, without title bar and frame.
        // GetClientRect puts the origin at 0, 0, so right and bottom can be compared as width and
        // height.
        const RECT size = DialogUnitsToPixels(dialog, 0, 0, layout.width, layout.height);
        EXPECT_EQ(client.right, size.right);
        EXPECT_EQ(client.bottom, size.bottom);
        // Not centred: the client area starts at the template's position from the screen's
        // top-left corner, except that the title bar is kept on the screen.
        const RECT origin = DialogUnitsToPixels(dialog, layout.x, layout.y, 0, 0);
        POINT clientOrigin{0, 0};
        ::ClientToScreen(dialog, &clientOrigin);
        // Only x is compared with the template's position. Keeping the title bar on the screen
        // moves the client area down, so vertically the window's own top edge is checked instead.
        EXPECT_EQ(clientOrigin.x, origin.left);
        EXPECT_EQ(wintest::ScreenRectOf(dialog).top, 0);

        // Siblings are walked in window order and matched one by one with the template's controls,
        // so the test also fails when controls are created in another order.
        HWND child = ::GetWindow(dialog, GW_CHILD);
        for (const tk::ControlTemplate& control : layout.controls) {
            SCOPED_TRACE(control.text.empty() ? "control " + std::to_string(control.id) : control.text.substr(0, 30));
            ASSERT_NE(child, nullptr);
            // The template's id is cut to 16 bits before the comparison; an id of -1 is thus
            // expected as 65535.
            EXPECT_EQ(::GetDlgCtrlID(child), static_cast<WORD>(control.id));
            const RECT expected = DialogUnitsToPixels(dialog, control.x, control.y, control.width, control.height);
            const RECT actual = RectInClient(dialog, child);
            EXPECT_EQ(actual.left, expected.left);
            EXPECT_EQ(actual.top, expected.top);
            if (const tk::Picture* picture = resources.FindPicture(control.pictureId)) {
                // A picture control takes its picture's own size.
                EXPECT_EQ(actual.right - actual.left, picture->width);
                EXPECT_EQ(actual.bottom - actual.top, picture->height);
            } else {
                EXPECT_EQ(actual.right, expected.right);
                EXPECT_EQ(actual.bottom, expected.bottom);
            }
            child = ::GetWindow(child, GW_HWNDNEXT);
        }
        // No child may be left over once the template's controls are used up.
        EXPECT_EQ(child, nullptr);
        CloseWith(dialog, IDCANCEL);
    }});
}

TEST_F(Win32Window, StartsWithUploadDisabledAndPlayFocusedAsDefault) {
    RunLauncher({[&](HWND dialog) {
        EXPECT_EQ(WindowText(dialog), kMainTitle);
        EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(dialog, IDOK)));
        EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(dialog, IDCANCEL)));
        EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(dialog, res::IDC_DOWNLOAD)));
        EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(dialog, res::IDC_UPLOAD)));
        EXPECT_EQ(::GetFocus(), ::GetDlgItem(dialog, IDOK));
        // The reply holds the default button's id in its low word and DC_HASDEFID in its high
        // word, so both are compared at once.
        EXPECT_EQ(::SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, DC_HASDEFID));
        EXPECT_EQ(WindowText(::GetDlgItem(dialog, res::IDC_STATUS)), L"");
        EXPECT_EQ(WindowText(::GetDlgItem(dialog, res::IDC_MOTD)), L"");

        const LONG_PTR style = ::GetWindowLongPtrW(dialog, GWL_STYLE);
        // WS_CAPTION consists of two style bits. Comparing with the full mask demands both, where
        // a test for non-zero would accept a bare border.
        EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU), WS_CAPTION | WS_SYSMENU);
        EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
        EXPECT_NE(::GetWindowLongPtrW(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
        // The reply is the icon handle set on the window, and zero means that none was set for
        // that size.
        EXPECT_NE(::SendMessageW(dialog, WM_GETICON, ICON_BIG, 0), 0);
        EXPECT_NE(::SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0), 0);
        CloseWith(dialog, IDCANCEL);
    }});
}

TEST_F(Win32Window, SystemMenuEndsWithSeparatorAndAboutEntry) {
    RunLauncher({[&](HWND dialog) {
        // FALSE asks for the window's own menu as it stands; TRUE would reset it to the standard
        // one and lose the added entries.
        HMENU menu = ::GetSystemMenu(dialog, FALSE);
        ASSERT_NE(menu, nullptr);
        const int count = ::GetMenuItemCount(menu);
        ASSERT_GE(count, 2);
        // Positions count from zero: with 7 items the About entry is at 6 and the separator at 5.
        EXPECT_EQ(::GetMenuItemID(menu, count - 1), res::IDM_ABOUT);
        wchar_t text[64] = {};
        ::GetMenuStringW(menu, count - 1, text, 64, MF_BYPOSITION);
        EXPECT_STREQ(text, L"&About VariziRurodaza...");
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_FTYPE;
        ASSERT_TRUE(::GetMenuItemInfoW(menu, count - 2, TRUE, &item));
        EXPECT_NE(item.fType & MFT_SEPARATOR, 0u);
        CloseWith(dialog, IDCANCEL);
    }});
}

TEST_F(Win32Window, AboutBoxIsOwnedByAndCentredOverTheMainWindow) {
    bool aboutShown = false;
    RunLauncher({[&](HWND main) {
        // The nested watch is registered before the About box opens, since the message below
        // returns only after that box closes. Meanwhile the outer watch is marked as running, so
        // the ticks go to this one.
        wintest::WhenWindowShows(kAboutTitle, {[&](HWND about) {
                                     aboutShown = true;
                                     EXPECT_EQ(::GetWindow(about, GW_OWNER), main);
                                     EXPECT_FALSE(::IsWindowEnabled(main));
                                     const POINT aboutCentre = CentreOf(wintest::ScreenRectOf(about));
                                     const POINT mainCentre = CentreOf(wintest::ScreenRectOf(main));
                                     EXPECT_NEAR(aboutCentre.x, mainCentre.x, 1);
                                     EXPECT_NEAR(aboutCentre.y, mainCentre.y, 1);
                                     // Relies on the icon being the first child in the About box.
                                     HWND icon = ::GetWindow(about, GW_CHILD);
                                     EXPECT_NE(::SendMessageW(icon, STM_GETICON, 0, 0), 0);
                                     // Closing the About box lets the SendMessageW below return,
                                     // after which the outer step goes on with its checks.
                                     wintest::Click(about, IDOK);
                                 }});
        // What choosing the entry on the system menu sends.
        ::SendMessageW(main, WM_SYSCOMMAND, res::IDM_ABOUT, 0);
        EXPECT_TRUE(aboutShown);
        EXPECT_TRUE(::IsWindowEnabled(main));
        CloseWith(main, IDCANCEL);
    }});
    // Checked again out here, so the test also fails when the outer step never ran.
    EXPECT_TRUE(aboutShown);
}

TEST_F(Win32Window, EnterPlaysWithoutClosingAndEscCloses) {
    // The keys are posted, so they pass through the dialog's message loop, which turns Enter into
    // the default button and Esc into IDCANCEL. The second step runs only after the keys of the
    // first have been handled.
    const int result = RunLauncher({
        [&](HWND) { wintest::PressKey(::GetFocus(), VK_RETURN); },
        [&](HWND dialog) {
            // No game in the folder: the comparison runs at once.
            EXPECT_TRUE(::IsWindowVisible(dialog));
            EXPECT_EQ(WindowText(::GetDlgItem(dialog, res::IDC_STATUS)),
                      L"VORNASK has quit - no new highscore detected");
            wintest::PressKey(::GetFocus(), VK_ESCAPE);
        },
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(Win32Window, StatusLineIsDrawnWhileTheExchangeBlocks) {
    wintest::WinsockListener listener; // accepts nothing: a connection waits in its backlog, unanswered
    ASSERT_TRUE(listener.listening());
    LauncherSettings settings;
    settings.directoryHost = "127.0.0.1";
    settings.directoryPort = listener.port();
    // The watcher samples for 1000 ms after the connection is pending, which is shorter than the
    // 1500 ms receive limit, so it looks while the exchange is still waiting.
    settings.exchangeLimits.connectTimeout = std::chrono::milliseconds(2000);
    settings.exchangeLimits.receiveTimeout = std::chrono::milliseconds(1500);

    RECT status{};
    // Set by the window's thread and read by the watcher, hence atomic. The plain variables around
    // it need no lock: status is written before the thread starts, and drawnWhileBlocked is read
    // after the join.
    std::atomic<bool> handlerDone{false};
    bool drawnWhileBlocked = false;
    std::thread watcher;
    // Runs on a second thread because the window's own thread is held inside the click handler.
    const auto watch = [&] {
        // Once the launcher is connected it waits for an answer that never comes; its window's
        // message loop is not running meanwhile.
        if (!listener.waitForPendingConnection(std::chrono::seconds(5)))
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
        while (std::chrono::steady_clock::now() < deadline && !handlerDone) {
            if (wintest::CaptureScreen(status).DarkPixels() > 20) {
                // The flag is read again after the capture: a picture taken as the handler was
                // finishing does not count as drawn during the wait.
                drawnWhileBlocked = !handlerDone;
                return;
            }
        }
    };
    RunLauncher({
                    [&](HWND dialog) {
                        status = wintest::ScreenRectOf(::GetDlgItem(dialog, res::IDC_STATUS));
                        EXPECT_EQ(wintest::CaptureScreen(status).DarkPixels(), 0u) << "the status line starts empty";
                        watcher = std::thread(watch);
                    },
                    // A step of its own, so the click follows right after the message loop's last wait:
                    // nothing painted since has reached the screen by way of that wait.
                    [&](HWND dialog) {
                        // The click is sent, not posted, so it returns only when the handler has
                        // finished, the wait for an answer included.
                        wintest::Click(dialog, res::IDC_DOWNLOAD);
                        handlerDone = true;
                        watcher.join();
                        EXPECT_TRUE(drawnWhileBlocked) << "the status line was not drawn before the exchange blocked";
                        CloseWith(dialog, IDCANCEL);
                    },
                },
                settings);
    // Needed when the second step never ran: destroying a thread that is still joinable ends the
    // whole process.
    if (watcher.joinable())
        watcher.join();
}

TEST_F(Win32Window, TextBytesAreShownAsLatin1) {
    RunLauncher({[&](HWND dialog) {
        // Each byte becomes the code point of the same number, so 0xE9 turns into U+00E9 and 0xFF
        // into U+00FF, whatever the system's code page. The line break stays as it is.
        const std::string bytes = "caf\xE9 \xA9 \xFF\r\nline two";
        launcher->SetStatusLine(bytes);
        EXPECT_EQ(WindowText(::GetDlgItem(dialog, res::IDC_STATUS)), L"caf\u00E9 \u00A9 \u00FF\r\nline two");
        CloseWith(dialog, IDCANCEL);
    }});
}

TEST_F(Win32Window, MessageBoxHasTheProgramsNameOneOkButtonAndTheText) {
    // The box's title is expected to be the file name without its folder and extension.
    app.SetAppNameFromProgramPath("C:\\Games\\Vornask\\VariziRurodaza.exe");
    bool shown = false;
    // Registered before AfxMessageBox, which blocks until the box is closed by the click at the
    // end of this step.
    wintest::WhenWindowShows(
        L"VariziRurodaza", {[&](HWND box) {
            shown = true;
            int buttons = 0;
            HWND ok = nullptr;
            bool textShown = false;
            for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
                wchar_t windowClass[32] = {};
                ::GetClassNameW(child, windowClass, 32);
                // Buttons are told from the box's other children by their window class; the text
                // may be in any child.
                if (std::wstring(windowClass) == L"Button") {
                    ++buttons;
                    ok = child;
                    EXPECT_EQ(WindowText(child), L"OK");
                }
                textShown = textShown || WindowText(child) == L"Windows sockets initialization failed.";
            }
            EXPECT_EQ(buttons, 1);
            EXPECT_TRUE(textShown);
            ::SendMessageW(ok, BM_CLICK, 0, 0);
        }});
    tk::AfxMessageBox("Windows sockets initialization failed.");
    EXPECT_TRUE(shown);
    // This test does not go through RunLauncher, so it has to make this check itself.
    EXPECT_TRUE(wintest::AllWatchesFinished());
}

TEST_F(Win32Window, ScreenshotShowsTheWholeWindow) {
    // Saved beside the test program, so the picture can be looked at after the run.
    const std::filesystem::path file = ProgramFolder() / "launcher-window.bmp";
    RunLauncher({[&](HWND dialog) {
        // The pixels come from the screen, not from the window, so anything lying over the window
        // would be in the picture.
        const wintest::ScreenPixels shot = wintest::CaptureScreen(wintest::ScreenRectOf(dialog));
        EXPECT_TRUE(shot.SaveBmp(file));
        std::printf("screenshot: %s (%d x %d)\n", file.string().c_str(), shot.width, shot.height);
        // Texts, frames and the logo: far from a blank grab.
        EXPECT_GT(shot.DarkPixels(), 2000u);
        CloseWith(dialog, IDCANCEL);
    }});
}

} // namespace
