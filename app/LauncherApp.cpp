#include "app/LauncherApp.h"

#include "res/ResourceIds.h"
#include "toolkit/Resources.h"
#include "toolkit/SocketExchange.h"
#include "ui/LauncherDialog.h"

CLauncherApp::CLauncherApp(SocketStart startSockets)
    : startSockets_(startSockets ? std::move(startSockets) : SocketStart(tk::StartSocketLibrary)) {}

void CLauncherApp::InitInstance() {
    if (!startSockets_()) {
        tk::AfxMessageBox(tk::LoadString(res::IDS_SOCKETS_FAILED));
        return;
    }
    CLauncherDialog dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
}
