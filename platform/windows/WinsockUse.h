#pragma once

namespace platform {

// One use of the socket library: WSAStartup asking for version 2.0 when made, its WSACleanup
// when it goes. Each exchange holds its own, nested inside the program's own use.
class WinsockUse {
public:
    WinsockUse();
    ~WinsockUse();
    WinsockUse(const WinsockUse&) = delete;
    WinsockUse& operator=(const WinsockUse&) = delete;

    [[nodiscard]] bool started() const { return started_; }

private:
    bool started_ = false;
};

} // namespace platform
