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
    return tk::RunWithQtToolkit(argc, argv, [&] { return tk::RunApplication(theApp, argv[0]); });
}
