#include "app/LauncherApp.h"
#include "res/LauncherResources.h"
#include "toolkit/qt/QtEntry.h"

namespace {
// The one application object, constructed before the program entry runs.
CLauncherApp theApp;
res::LauncherResources theResources;
} // namespace

int main(int argc, char** argv) {
    tk::SetResourceProvider(&theResources);
    // A program may be started with no arguments at all, not even its name.
    const char* programPath = argc > 0 && argv[0] != nullptr ? argv[0] : "launcher";
    return tk::RunWithQtToolkit(argc, argv, [&] { return tk::RunApplication(theApp, programPath); });
}
