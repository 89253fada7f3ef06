// The stand-in game for Windows, "vornask.exe": the same rules as the Qt game, in plain Win32.
#include "game/win32/GameWindow.h"

#include <windows.h>

#include <commctrl.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    if (!vornask::win32::RegisterGameWindowClass(instance))
        return 1;
    HWND window = vornask::win32::CreateGameWindow(instance);
    if (!window)
        return 1;
    ::ShowWindow(window, show);
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!::IsDialogMessageW(window, &message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    return static_cast<int>(message.wParam);
}
