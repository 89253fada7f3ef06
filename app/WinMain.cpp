// The Windows program entry: Unicode, with the Win32 window backend.
#include "app/LauncherApp.h"
#include "res/LauncherResources.h"
#include "toolkit/win32/Win32Entry.h"

#include <windows.h>

namespace {
// The one application object, constructed before the program entry runs.
CLauncherApp theApp;
res::LauncherResources theResources;
} // namespace

// The command line is never read: the launcher takes no options.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    tk::SetResourceProvider(&theResources);
    return tk::RunWithWin32Toolkit(instance, [] { return tk::RunApplication(theApp, tk::ProgramPath()); });
}
