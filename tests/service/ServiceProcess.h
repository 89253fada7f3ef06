#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace service::test {

// The service executable run as a child process, its standard error going to a file.
class ServiceProcess {
public:
    ServiceProcess() = default;
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;
    ~ServiceProcess(); // kills and reaps a child still running

    // Starts it with `arguments` and waits (bounded) for its "listening on" line. With
    // `openFiles`, the child starts with that soft and hard limit of open files.
    bool Start(const std::vector<std::string>& arguments, const std::filesystem::path& log,
               std::optional<std::pair<unsigned long, unsigned long>> openFiles = std::nullopt);
    pid_t Pid() const { return pid_; }
    std::uint16_t Port() const { return port_; }
    // The port of --metrics-listen 127.0.0.1:PORT; 0 when the service serves no metrics.
    std::uint16_t MetricsPort() const { return metricsPort_; }

    // Sends `signal` and reaps the child; its exit status as waitpid gives it, or -1.
    int Stop(int signal);

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::uint16_t metricsPort_ = 0;
};

struct ToolRun {
    int exitCode = -1;
    std::string out;
};

// Runs the service executable once (a moderation command) and collects its standard output;
// killed after 20 s.
ToolRun RunServiceTool(const std::vector<std::string>& arguments);

// The same, collecting standard output and standard error together, killed after `limit`.
ToolRun RunServiceWithErrors(const std::vector<std::string>& arguments, std::chrono::seconds limit);

// Another program (by its full path) the same way, as an operator's tool would read what the
// service wrote.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& arguments, std::chrono::seconds limit);

std::string ReadWholeFile(const std::filesystem::path& path);

} // namespace service::test
