#pragma once

#include "platform/OwnedSocket.h"

#include <unistd.h>

namespace platform {

struct PosixSockets {
    using Socket = int;
    static constexpr Socket kNoSocket = -1;
    // close() releases the descriptor even when it reports EINTR on Linux; retrying could close
    // a descriptor another thread has just been given.
    static void Close(Socket fd) noexcept { ::close(fd); }
};

using SocketHandle = OwnedSocket<PosixSockets>;

} // namespace platform
