#pragma once

#include "toolkit/Application.h"

#include <functional>

// Starts the network layer once, then runs the main window until it closes.
class CLauncherApp : public tk::CWinApp {
public:
    using SocketStart = std::function<bool()>;
    explicit CLauncherApp(SocketStart startSockets = {});

    void InitInstance() override;

private:
    SocketStart startSockets_;
};
