// Every text the launcher can show on its status line fits the status control of the Win32
// window whole, as Windows itself lays it out: two lines at most, none cut off at the right edge.
//
// How the size on Windows is had here. The template's font, 8-point "MS Sans Serif", has
// dialog base units of 6 x 13 pixels on Windows (at 96 dpi). Wine has no such font here and
// lays the dialog out in a substitute with base units of its own, so the control's size on
// this display says little about Windows. Two things follow exactly from the template: the
// control's size on Windows (its rectangle in dialog units at 6 x 13, converted as the dialog
// manager does) and the height of a line there (the character height, which is what the
// vertical base unit is). What cannot be had here is the width of a text in MS Sans Serif: it
// is estimated from the substitute, the line's width in the control's own font scaled by the
// ratio of the two fonts' average letter widths (the horizontal base unit is that average).
// The estimate scales the text as the dialog manager scales the controls; it is off only as
// far as the two fonts' letters differ in their proportions.
#include "StandInLauncher.h"

#include "support/EveryStatusLine.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using wintest::LauncherTemplateTest;

constexpr int kWindowsBaseUnitX = 6;
constexpr int kWindowsBaseUnitY = 13;

const tk::ControlTemplate& TemplateOf(int id) {
    for (const tk::ControlTemplate& control : res::LauncherDialogTemplate().controls)
        if (control.id == id)
            return control;
    throw std::runtime_error("no control " + std::to_string(id) + " in the template");
}

std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// The control's font as Wine has it, measuring texts.
class ControlFont {
public:
    explicit ControlFont(HWND control) : control_(control), dc_(::GetDC(control)) {
        previous_ = ::SelectObject(dc_, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    }
    ~ControlFont() {
        ::SelectObject(dc_, previous_);
        ::ReleaseDC(control_, dc_);
    }
    ControlFont(const ControlFont&) = delete;
    ControlFont& operator=(const ControlFont&) = delete;

    int Width(const std::wstring& text) const {
        SIZE size{};
        ::GetTextExtentPoint32W(dc_, text.c_str(), static_cast<int>(text.size()), &size);
        return size.cx;
    }
    // Unrounded: the horizontal base unit is this, rounded.
    double AverageLetterWidth() const { return Width(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0; }
    std::wstring Face() const {
        wchar_t face[LF_FACESIZE] = {};
        ::GetTextFaceW(dc_, LF_FACESIZE, face);
        return face;
    }
    int Height() const {
        TEXTMETRICW metrics{};
        ::GetTextMetricsW(dc_, &metrics);
        return metrics.tmHeight;
    }

private:
    HWND control_;
    HDC dc_;
    HGDIOBJ previous_;
};

// The control's client area on Windows: its template size at Windows' base units, less the
// frame its style gives it, which is the same number of pixels here as there.
SIZE ClientSizeOnWindows(HWND control, int id) {
    const tk::ControlTemplate& layout = TemplateOf(id);
    RECT window{};
    RECT client{};
    ::GetWindowRect(control, &window);
    ::GetClientRect(control, &client);
    const int frameX = (window.right - window.left) - client.right;
    const int frameY = (window.bottom - window.top) - client.bottom;
    return {::MulDiv(layout.width, kWindowsBaseUnitX, 4) - frameX,
            ::MulDiv(layout.height, kWindowsBaseUnitY, 8) - frameY};
}

// Shows `text` on the control through the backend and says whether it fits there on Windows,
// with the numbers.
::testing::AssertionResult FitsOnWindows(tk::CDialog& dialog, HWND window, int id, const std::string& text) {
    dialog.SetDlgItemText(id, text);
    HWND control = ::GetDlgItem(window, id);
    const SIZE client = ClientSizeOnWindows(control, id);
    const ControlFont font(control);
    const double scale = kWindowsBaseUnitX / font.AverageLetterWidth();
    const std::vector<std::wstring> lines = Lines(wintest::WindowText(control));
    const int height = static_cast<int>(lines.size()) * kWindowsBaseUnitY;
    double widest = 0;
    for (const std::wstring& line : lines)
        widest = std::max(widest, font.Width(line) * scale);
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "\"%s\" takes %.1f x %d px of %ld x %ld on Windows", text.c_str(), widest,
                  height, client.cx, client.cy);
    if (widest <= client.cx && height <= client.cy)
        return ::testing::AssertionSuccess() << numbers;
    return ::testing::AssertionFailure() << numbers;
}

TEST_F(LauncherTemplateTest, EveryStatusLineFitsTheStatusControlOnWindows) {
    Run({[&](HWND dialog) {
        HWND status = ::GetDlgItem(dialog, res::IDC_STATUS);
        {
            const ControlFont font(status);
            const RECT unit = [&] {
                RECT r{0, 0, 4, 8};
                ::MapDialogRect(dialog, &r);
                return r;
            }();
            std::printf("Wine draws \"MS Sans Serif\" 8 pt as \"%ls\": base units %ld x %ld (average letter %.2f px, "
                        "character height %d px); Windows: %d x %d\n",
                        font.Face().c_str(), unit.right, unit.bottom, font.AverageLetterWidth(), font.Height(),
                        kWindowsBaseUnitX, kWindowsBaseUnitY);
        }
        for (const std::string& line : testsupport::EveryStatusLine()) {
            const ::testing::AssertionResult fits = FitsOnWindows(launcher, dialog, res::IDC_STATUS, line);
            EXPECT_TRUE(fits);
            std::printf("  %s\n", fits.message());
        }
        wintest::Quit(dialog);
    }});
}

TEST_F(LauncherTemplateTest, TooLongOrTooManyLinesAreSeenNotToFitOnWindows) {
    Run({[&](HWND dialog) {
        EXPECT_FALSE(
            FitsOnWindows(launcher, dialog, res::IDC_STATUS, std::string(status::kSendFailed) + " - try UPLOAD again"));
        EXPECT_FALSE(FitsOnWindows(launcher, dialog, res::IDC_STATUS, "one\r\ntwo\r\nthree"));
        EXPECT_TRUE(FitsOnWindows(launcher, dialog, res::IDC_STATUS, "one\r\ntwo"));
        wintest::Quit(dialog);
    }});
}

TEST_F(LauncherTemplateTest, MessageOfTheDayControlHoldsOneLineOnWindows) {
    Run({[&](HWND dialog) {
        EXPECT_TRUE(FitsOnWindows(launcher, dialog, res::IDC_MOTD, "Welcome to the online highscore list."));
        EXPECT_FALSE(FitsOnWindows(launcher, dialog, res::IDC_MOTD, "one\r\ntwo"));
        wintest::Quit(dialog);
    }});
}

} // namespace
