#pragma once

#include "platform/FolderLock.h"
#include "toolkit/Application.h"

#include <functional>

// Takes the game folder, starts the network layer once, then runs the main window until it
// closes. A folder another launcher holds gets a message box instead of a window.
class CLauncherApp : public tk::CWinApp {
public:
    using SocketStart = std::function<bool()>;
    // Takes the lock of the game folder; by default that of the working folder.
    using FolderLockTake = std::function<platform::FolderLock()>;
    explicit CLauncherApp(SocketStart startSockets = {}, FolderLockTake lockFolder = {});

    void InitInstance() override;

private:
    SocketStart startSockets_;
    FolderLockTake lockFolder_;
};
