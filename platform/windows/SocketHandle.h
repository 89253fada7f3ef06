/*
 * Supplies OwnedSocket with Winsock's handle type, its empty value and its closing call, giving
 * SocketHandle.
 */
#pragma once

#include "platform/OwnedSocket.h"

#include <winsock2.h>

namespace platform {

struct Winsock {
    using Socket = SOCKET;
    static constexpr Socket kNoSocket = INVALID_SOCKET;
    static void Close(Socket socket) noexcept { ::closesocket(socket); }
};

using SocketHandle = OwnedSocket<Winsock>;

} // namespace platform
