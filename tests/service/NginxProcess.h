#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/types.h>

namespace service::test {

// nginx as the test's own child process, in front of a service: a configuration of the test's
// making in `folder` (pid file, logs and temporary files there too), one process, no daemon.
class NginxProcess {
public:
    NginxProcess() = default;
    NginxProcess(const NginxProcess&) = delete;
    NginxProcess& operator=(const NginxProcess&) = delete;
    ~NginxProcess(); // stops it

    // Where Debian installs it; empty when it is not installed.
    static std::string Binary();

    // Starts nginx with `main` (top level: load_module lines) and `blocks` (http { } and stream
    // { } blocks), and waits (bounded) until `readyPort` on 127.0.0.1 takes connections. False,
    // with what nginx said in `error`, when it does not start.
    bool Start(const std::filesystem::path& folder, const std::string& main, const std::string& blocks,
               std::uint16_t readyPort, std::string& error);
    void Stop();

private:
    pid_t pid_ = -1;
};

// A loopback port free a moment ago, for a server that cannot be handed a socket or tell its
// port (nginx): bound to port 0, read back and let go.
std::uint16_t FreeLoopbackPort();

} // namespace service::test
