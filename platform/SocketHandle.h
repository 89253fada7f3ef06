#pragma once

// The socket owner of the system being built for: a descriptor on POSIX, a Winsock socket on
// Windows, each closed by the system's own call.
#ifdef _WIN32
#include "platform/windows/SocketHandle.h"
#else
#include "platform/posix/SocketHandle.h"
#endif
