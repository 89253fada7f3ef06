#pragma once

#include <string>
#include <vector>

namespace tk {

// Control ids every dialog shares. <windows.h> defines IDOK and IDCANCEL as macros of the same
// values; where it is included first, its names stand in for these.
#ifndef IDOK
inline constexpr int IDOK = 1;
#endif
#ifndef IDCANCEL
inline constexpr int IDCANCEL = 2;
#endif
inline constexpr int IDC_STATIC = -1;

enum class ControlKind {
    PushButton,
    DefPushButton, // pressed by Enter while no other push button has the focus
    StaticText,
    StaticBitmap, // shows the picture `pictureId` at its own size
    StaticIcon,   // shows the icon `pictureId` at its own size
};

// Style bits of a control; the window system's names in the comments.
enum ControlStyle : unsigned {
    StyleNone = 0,
    TabStop = 1u << 0,    // WS_TABSTOP
    Group = 1u << 1,      // WS_GROUP
    WordWrap = 1u << 2,   // SS_LEFT (without it: SS_LEFTNOWORDWRAP)
    Sunken = 1u << 3,     // SS_SUNKEN
    ClientEdge = 1u << 4, // WS_EX_CLIENTEDGE
    NoPrefix = 1u << 5,   // SS_NOPREFIX: '&' shown as it is
};

struct ControlTemplate {
    int id = IDC_STATIC;
    ControlKind kind = ControlKind::StaticText;
    std::string text; // 8-bit characters
    unsigned style = StyleNone;
    int x = 0, y = 0, width = 0, height = 0; // dialog units, relative to the client area
    int pictureId = 0;
};

enum DialogStyle : unsigned {
    DialogNone = 0,
    Visible = 1u << 0,       // WS_VISIBLE
    HasSystemMenu = 1u << 1, // WS_SYSMENU
    AppWindow = 1u << 2,     // WS_EX_APPWINDOW: own taskbar entry
};

// A dialog as data: the backend builds the window from it, converting dialog units with the
// metrics of the dialog font (a horizontal unit is a quarter of the average width of A-Z and
// a-z, a vertical unit an eighth of the character height).
struct DialogTemplate {
    int id = 0;
    std::string title;
    unsigned style = DialogNone;
    int x = 0, y = 0, width = 0, height = 0; // dialog units; (0, 0) means centred over the owner
    std::string fontFace;
    int fontPoints = 8;
    std::vector<ControlTemplate> controls; // template order is the Tab order
};

} // namespace tk
