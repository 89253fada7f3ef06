// The launcher's window built straight on Win32, without the toolkit layer or any of the
// launcher's work: the same in-memory template, shown by the dialog manager. Esc closes it.
#include "res/LauncherResources.h"
#include "toolkit/win32/InMemoryTemplate.h"

#include <windows.h>

#include <commctrl.h>

namespace {

INT_PTR CALLBACK BareProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(window, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    const std::vector<WORD> bytes = tk::win32::BuildDialogTemplate(res::LauncherDialogTemplate());
    ::DialogBoxIndirectParamW(instance, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr, &BareProc, 0);
    return 0;
}
