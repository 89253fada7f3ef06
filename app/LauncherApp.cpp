#include "app/LauncherApp.h"

#include "platform/SocketExchange.h"
#include "res/ResourceIds.h"
#include "toolkit/Resources.h"
#include "ui/LauncherDialog.h"

namespace {

// "data" and "launcher.state" are names in the working folder: that is the game folder.
platform::FolderLock LockWorkingFolder() {
    return platform::FolderLock::Acquire(".");
}

} // namespace

CLauncherApp::CLauncherApp(SocketStart startSockets, FolderLockTake lockFolder)
    : startSockets_(startSockets ? std::move(startSockets) : SocketStart(platform::StartSocketLibrary)),
      lockFolder_(lockFolder ? std::move(lockFolder) : FolderLockTake(LockWorkingFolder)) {}

void CLauncherApp::InitInstance() {
    // Taken before the main window reads any file of the folder, and declared before it, so it
    // is let go only after the window has closed and saved them.
    const platform::FolderLock folderLock = lockFolder_();
    if (folderLock.GetState() == platform::FolderLock::State::HeldByAnother) {
        tk::AfxMessageBox(tk::LoadString(res::IDS_ALREADY_RUNNING));
        return;
    }
    // A folder that takes no lock file (no write permission) still gets its launcher, unlocked:
    // it cannot make its "launcher.state" there either.
    if (!startSockets_()) {
        tk::AfxMessageBox(tk::LoadString(res::IDS_SOCKETS_FAILED));
        return;
    }
    CLauncherDialog dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
}
