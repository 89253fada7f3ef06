#include "platform/windows/WinsockUse.h"

#include "platform/SocketExchange.h"

#include <winsock2.h>

namespace platform {

WinsockUse::WinsockUse() {
    WSADATA data{};
    started_ = ::WSAStartup(MAKEWORD(2, 0), &data) == 0;
}

WinsockUse::~WinsockUse() {
    if (started_)
        ::WSACleanup();
}

// The program's own use, held until it ends: version 1.1 asked for and required, as the
// sockets start-up of the toolkit does it.
bool StartSocketLibrary() {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return false;
    if (data.wVersion != MAKEWORD(1, 1)) {
        ::WSACleanup();
        return false;
    }
    return true;
}

} // namespace platform
