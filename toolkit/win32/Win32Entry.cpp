/*
 * Installs the Win32 toolkit around the program's body, and finds the path of the running
 * executable.
 */
#include "toolkit/win32/Win32Entry.h"

#include "toolkit/win32/Latin1Text.h"
#include "toolkit/win32/Win32Toolkit.h"

#include <commctrl.h>

#include <string>

namespace tk {

int RunWithWin32Toolkit(HINSTANCE instance, const std::function<int()>& body) {
    // Loads the common controls the manifest asks for, so buttons are drawn with visual styles.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    win32::Win32Toolkit toolkit(instance);
    SetToolkit(&toolkit);
    const int status = body();
    // The toolkit is a local object, so it must be withdrawn before it is destroyed.
    SetToolkit(nullptr);
    return status;
}

std::string ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A full buffer means a truncated path, so the size doubles (260, 520, ...) until the
        // result is shorter. A failure returns 0 and ends as an empty string.
        if (length < path.size()) {
            path.resize(length);
            return win32::Latin1FromWide(path);
        }
        path.resize(path.size() * 2);
    }
}

} // namespace tk
