#pragma once

#include <winsock2.h>

namespace platform::windows {

// How the socket exchange makes its socket: WSASocketW(family, type, protocol, nullptr, 0,
// flags) unless a test puts another function in place, to answer as an older Windows would.
using SocketOpener = SOCKET (*)(int family, int type, int protocol, DWORD flags);

// Puts `opener` in place of WSASocketW; nullptr restores it. For tests.
void SetSocketOpener(SocketOpener opener);

} // namespace platform::windows
