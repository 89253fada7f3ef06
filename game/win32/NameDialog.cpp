/*
 * Asks for a name in a small window and returns only when the player has finished, by running a
 * nested message loop while the owner is disabled. The window procedure and the loop share one
 * Asking object: the procedure stores the name and sets `done`, and the loop watches that flag.
 * Afterwards the owner is enabled before the window is destroyed, so that Windows can hand
 * activation back to it.
 */
#include "game/win32/NameDialog.h"

#include "game/GameRules.h"

#include <string>

namespace vornask::win32 {

namespace {

constexpr wchar_t kClassName[] = L"VornaskName";
constexpr int kNameEdit = 100;

// Lives on the stack of AskHighscoreName, which destroys the window before it returns, so the
// window's pointer to it does not dangle.
struct Asking {
    bool done = false;
    std::wstring name;
};

LRESULT CALLBACK NameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* asking = reinterpret_cast<Asking*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    // The last argument of CreateWindowExW arrives here. The message must go on to DefWindowProcW,
    // since returning 0 would cancel the creation.
    case WM_NCCREATE:
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        break;
    case DM_GETDEFID: // Enter in the edit field presses OK
        return MAKELRESULT(IDOK, DC_HASDEFID);
    case WM_COMMAND:
        // There is no Cancel button; IDCANCEL comes from IsDialogMessageW when Escape is pressed,
        // and leaves the name empty.
        if (asking && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
            if (LOWORD(wParam) == IDOK) {
                // One place more than the limit, for the terminating zero that GetDlgItemTextW
                // counts in its size.
                wchar_t text[kNameLength + 1] = {};
                ::GetDlgItemTextW(window, kNameEdit, text, kNameLength + 1);
                asking->name = text;
            }
            asking->done = true;
            return 0;
        }
        break;
    // Only sets the flag: DefWindowProcW would destroy the window at once, while the owner is
    // still disabled.
    case WM_CLOSE:
        if (asking)
            asking->done = true;
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND AddChild(HWND parent, const wchar_t* windowClass, const wchar_t* text, DWORD style, RECT place, int id) {
    // The std::wstring makes this a comparison of characters; as bare pointers, two equal literals
    // need not match.
    HWND child = ::CreateWindowExW(windowClass == std::wstring(L"EDIT") ? WS_EX_CLIENTEDGE : 0, windowClass, text,
                                   WS_CHILD | WS_VISIBLE | style, place.left, place.top, place.right, place.bottom,
                                   parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return child;
}

std::string Latin1(const std::wstring& text) {
    std::string bytes;
    // U+00E9 becomes the byte 0xE9, while a unit above 0xFF, such as U+0416, becomes '?'.
    for (const wchar_t unit : text)
        bytes.push_back(unit <= 0xFF ? static_cast<char>(unit) : '?');
    return bytes;
}

} // namespace

std::string AskHighscoreName(HWND owner, std::int32_t score) {
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(owner, GWLP_HINSTANCE));
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &NameProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    ::RegisterClassExW(&windowClass); // already there from an earlier round: fine

    Asking asking;
    RECT frame{0, 0, 300, 110};
    ::AdjustWindowRectEx(&frame, WS_POPUP | WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_DLGMODALFRAME);
    // Used to centre the window: an owner from x = 100 to 820 and a width of 306 give a left edge
    // of (920 - 306) / 2 = 307.
    RECT over{};
    ::GetWindowRect(owner, &over);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    HWND window =
        ::CreateWindowExW(WS_EX_DLGMODALFRAME, kClassName, L"New highscore", WS_POPUP | WS_CAPTION | WS_SYSMENU,
                          (over.left + over.right - width) / 2, (over.top + over.bottom - height) / 2, width, height,
                          owner, nullptr, instance, &asking);
    const std::wstring prompt = std::to_wstring(score) + L" points! Your name (three letters):";
    AddChild(window, L"STATIC", prompt.c_str(), SS_LEFT, {12, 12, 276, 20}, -1);
    HWND edit = AddChild(window, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, {12, 38, 80, 24}, kNameEdit);
    ::SendMessageW(edit, EM_LIMITTEXT, kNameLength, 0);
    AddChild(window, L"BUTTON", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, {198, 72, 90, 28}, IDOK);

    // Modal: the game's window takes no input until the name is given.
    ::EnableWindow(owner, FALSE);
    ::ShowWindow(window, SW_SHOW);
    ::SetFocus(edit);
    MSG message{};
    // Takes the messages of all windows of this thread, so the game's window still paints. `done`
    // is tested before waiting again, or the loop would hang until another message came.
    while (!asking.done && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!::IsDialogMessageW(window, &message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    // This loop has consumed the WM_QUIT, so it is posted again with its exit code for the outer
    // loop to end too.
    if (message.message == WM_QUIT)
        ::PostQuitMessage(static_cast<int>(message.wParam));
    ::EnableWindow(owner, TRUE);
    ::DestroyWindow(window);
    ::SetActiveWindow(owner);

    const std::string name = Latin1(asking.name);
    return name.empty() ? "???" : name;
}

} // namespace vornask::win32
