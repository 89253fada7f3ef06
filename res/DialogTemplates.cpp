/*
 * Describes the launcher window and its About box as plain data: a title, style bits, a position,
 * a font and a list of controls. Two builder functions fill the templates, and two accessors keep
 * each result in a static and hand out a reference to it. No window is created here; code that
 * holds a template matches its controls by their ids.
 */
#include "res/LauncherResources.h"

namespace res {

using tk::ControlKind;
using namespace tk; // style bits

namespace {

// Six lines including the blank one. At 8 dialog units a line they take 48 of the 53 units of the
// control that shows them, so a seventh line would not fit.
constexpr const char* kWelcomeText = "..you thought you were already good enough?\n"
                                     "Welcome to VORNASK 2.10 featuring \"Starfall Relay\"\n"
                                     "\n"
                                     "1. Press DOWNLOAD to get online Highscore List\n"
                                     "2. Press PLAY button to start VORNASK\n"
                                     "3. Don't forget to UPLOAD your new highscores after playing";

tk::DialogTemplate MakeLauncherTemplate() {
    tk::DialogTemplate t;
    t.id = IDD_LAUNCHER;
    t.title = "VARIZIRURODAZA 1.1";
    t.style = Visible | HasSystemMenu | AppWindow;
    t.x = 50;
    t.y = 0;
    t.width = 304;
    t.height = 189;
    t.fontFace = "MS Sans Serif";
    t.fontPoints = 8;
    // In a Windows dialog the order of this list is also the Tab order: Play, Quit, Download,
    // Upload. The logo's 67 x 47 units match the 100 x 76 pixels of DrawLogo where the font's base
    // units are 6 x 13: 67 * 6 / 4 is about 100 and 47 * 13 / 8 about 76.
    t.controls = {
        {IDOK, ControlKind::DefPushButton, "Play", TabStop, 247, 7, 50, 14, 0},
        {IDCANCEL, ControlKind::PushButton, "Quit", TabStop, 247, 24, 50, 14, 0},
        {IDC_DOWNLOAD, ControlKind::PushButton, "Download Highscore List", TabStop, 13, 68, 90, 15, 0},
        {IDC_STATUS, ControlKind::StaticText, "", Sunken | NoPrefix, 14, 89, 191, 18, 0},
        {IDC_STATIC, ControlKind::StaticText, kWelcomeText, WordWrap | Group | ClientEdge, 7, 7, 204, 53, 0},
        {IDC_UPLOAD, ControlKind::PushButton, "Upload Highscore List", TabStop, 116, 68, 90, 15, 0},
        {IDC_STATIC, ControlKind::StaticBitmap, "", StyleNone, 119, 127, 67, 47, IDB_LOGO},
        {IDC_STATIC, ControlKind::StaticText, "visit vornask.example", WordWrap | Group, 106, 173, 96, 9, 0},
        {IDC_MOTD, ControlKind::StaticText, "", Sunken | NoPrefix, 14, 110, 191, 11, 0},
    };
    return t;
}

tk::DialogTemplate MakeAboutTemplate() {
    tk::DialogTemplate t;
    t.id = IDD_ABOUT;
    t.title = "About VariziRurodaza";
    t.style = HasSystemMenu;
    t.x = 0;
    t.y = 0;
    t.width = 235;
    t.height = 90;
    t.fontFace = "MS Sans Serif";
    t.fontPoints = 8;
    t.controls = {
        {IDC_STATIC, ControlKind::StaticIcon, "", StyleNone, 11, 17, 20, 20, IDI_LAUNCHER},
        {IDC_STATIC, ControlKind::StaticText, "VariziRurodaza Version 1.1", NoPrefix | Group, 40, 10, 119, 8, 0},
        {IDC_STATIC, ControlKind::StaticText, "(c) 2026 the Vornask community\nvisit vornask.example", WordWrap | Group,
         40, 22, 119, 22, 0},
        {IDOK, ControlKind::DefPushButton, "OK", Group | TabStop, 178, 7, 50, 14, 0},
        {IDC_STATIC, ControlKind::StaticText,
         "An active internet connection is required for this program.\n"
         "This programm transmits your highscores to a server.\n"
         "NO personal data is transmitted.\n",
         WordWrap | Group, 15, 51, 205, 32, 0},
    };
    return t;
}

} // namespace

const tk::DialogTemplate& LauncherDialogTemplate() {
    // Built on the first call and kept until the program ends, so pointers and references to it
    // stay valid.
    static const tk::DialogTemplate t = MakeLauncherTemplate();
    return t;
}

const tk::DialogTemplate& AboutDialogTemplate() {
    static const tk::DialogTemplate t = MakeAboutTemplate();
    return t;
}

} // namespace res
