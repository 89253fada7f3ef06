/*
 * Runs executables as child processes for the tests, in two ways. The long-lived service is forked
 * with its errors going to a log file, which the parent polls until a line there names the port;
 * it is later signalled and reaped. A one-shot run writes into a pipe that the parent reads to its
 * end under a deadline, and yields an exit code. Both build the argument array before the fork and
 * share one exec step, so the child has little to do in between.
 */
#include "ServiceProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace service::test {
namespace {

using namespace std::chrono_literals;

// The pointers returned lead into the strings of `storage`, so it must outlive the array and stay
// unchanged. They are taken only once every string is in place, as a growing vector would move
// them. The program comes first because execv below gets its path from argv[0].
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& arguments,
                        std::vector<std::string>& storage) {
    storage.assign(1, program);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : storage) {
        argv.push_back(argument.data());
    }
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    return argv;
}

// In the child: only async-signal-safe calls until exec.
[[noreturn]] void ExecService(char** argv, int out, int err) {
    // A negative descriptor sends that stream to /dev/null. The copies dup2 makes stay open across
    // exec, while the callers' own descriptors are close-on-exec and vanish. A failed exec ends as
    // exit code 127.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out >= 0 ? out : null, STDOUT_FILENO);
    ::dup2(err >= 0 ? err : null, STDERR_FILENO);
    ::execv(argv[0], argv);
    ::_exit(127);
}

} // namespace

// A file that can't be opened reads as empty text, so callers see it as one without the line they
// look for.
std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ServiceProcess::~ServiceProcess() {
    if (pid_ > 0) {
        Stop(SIGKILL);
    }
}

// Stop a running child before starting another with the same object: pid_ is overwritten here.
bool ServiceProcess::Start(const std::vector<std::string>& arguments, const std::filesystem::path& log,
                           std::optional<std::pair<unsigned long, unsigned long>> openFiles) {
    std::vector<std::string> storage;
    auto argv = Argv(HIGHSCORE_SERVICE_BINARY, arguments, storage);
    // Truncated, so that the port line of an earlier run under the same name can't be taken for
    // this one's.
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0) {
        return false;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        // Set between fork and exec, the limit binds the service alone and not the test process.
        if (openFiles) {
            const rlimit limit{openFiles->first, openFiles->second};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        ExecService(argv.data(), -1, logFd);
    }
    ::close(logFd);
    if (pid_ < 0) {
        return false;
    }
    const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    const std::regex metrics("metrics and health on 127\\.0\\.0\\.1:([0-9]+)");
    // At most 200 rounds of 50 ms, about 10 s, each reading the whole log again.
    for (int wait = 0; wait < 200; ++wait) {
        std::smatch match;
        const auto text = ReadWholeFile(log);
        if (std::regex_search(text, match, listening)) {
            port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
            metricsPort_ =
                std::regex_search(text, match, metrics) ? static_cast<std::uint16_t>(std::stoi(match[1])) : 0;
            return true;
        }
        // A child that ended before listening is reaped at once, and its pid forgotten so that
        // Stop never signals a number the system may have reused.
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    // The child still runs here and pid_ still names it, so Stop or the destructor can end it.
    return false;
}

int ServiceProcess::Stop(int signal) {
    if (pid_ <= 0) {
        return -1;
    }
    ::kill(pid_, signal);
    int status = -1;
    // Bounded: a child that ignores the signal is killed after 10 s.
    for (int wait = 0; wait < 200; ++wait) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        std::this_thread::sleep_for(50ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

namespace {

// exitCode stays -1 when the pipe or the fork fails, and is -1 for a child ended by a signal, the
// kill at the deadline included; output read until then is kept.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments, bool withErrors,
                std::chrono::seconds limit) {
    ToolRun run;
    std::vector<std::string> storage;
    auto argv = Argv(program, arguments, storage);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return run;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ExecService(argv.data(), pipeFds[1], withErrors ? pipeFds[1] : -1);
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return run;
    }
    // One deadline covers both the reading and the wait for the exit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{pipeFds[0], POLLIN, 0};
        // Waiting 100 ms at a time brings a silent child back to the deadline check. End of file
        // can arrive only because the parent closed its own write end above.
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        run.out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    bool reaped = false;
    while (!reaped && std::chrono::steady_clock::now() < deadline) {
        reaped = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!reaped) {
            std::this_thread::sleep_for(10ms);
        }
    }
    if (!reaped) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace

ToolRun RunServiceTool(const std::vector<std::string>& arguments) {
    return RunTool(HIGHSCORE_SERVICE_BINARY, arguments, false, 20s);
}

ToolRun RunServiceWithErrors(const std::vector<std::string>& arguments, std::chrono::seconds limit) {
    return RunTool(HIGHSCORE_SERVICE_BINARY, arguments, true, limit);
}

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& arguments, std::chrono::seconds limit) {
    return RunTool(program, arguments, true, limit);
}

} // namespace service::test
