/*
 * Registers the application object as it is constructed and runs it from start to exit status.
 * Message boxes take their title from that object, or an empty one when none exists, and are
 * dropped when no toolkit is set.
 */
#include "toolkit/Application.h"

#include "toolkit/Toolkit.h"

namespace tk {

namespace {
CWinApp* g_app = nullptr;
} // namespace

CWinApp::CWinApp() {
    g_app = this;
}

CWinApp::~CWinApp() {
    // A later object may have taken the registration over, and then it stays.
    if (g_app == this)
        g_app = nullptr;
}

void CWinApp::SetAppNameFromProgramPath(std::string_view programPath) {
    const auto slash = programPath.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? programPath : programPath.substr(slash + 1);
    const auto dot = name.rfind('.');
    // "bin/tool.exe" gives "tool"; a leading dot is no extension, so ".tool" stays whole.
    if (dot != std::string_view::npos && dot > 0)
        name = name.substr(0, dot);
    appName_ = std::string(name);
}

CWinApp* CurrentApp() {
    return g_app;
}

int RunApplication(CWinApp& app, std::string_view programPath) {
    app.SetAppNameFromProgramPath(programPath);
    app.InitInstance();
    return app.ExitInstance();
}

void AfxMessageBox(std::string_view text) {
    Toolkit* toolkit = CurrentToolkit();
    if (!toolkit)
        return;
    toolkit->ShowMessageBox(g_app ? g_app->AppName() : std::string{}, text);
}

} // namespace tk
