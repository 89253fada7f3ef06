#include "platform/Process.h"

#include <cerrno>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char** environ;

namespace platform {
namespace {

// A bare name means the program beside us in the working folder; posix_spawn (unlike
// posix_spawnp) never consults PATH, so the "./" is what keeps a same-named program elsewhere out.
std::string PathInWorkingFolder(const std::string& programName) {
    if (programName.find('/') != std::string::npos) {
        return programName;
    }
    return "./" + programName;
}

void WaitFor(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

bool RunProgramAndWait(const std::string& programName) {
    if (programName.empty()) {
        return false;
    }
    const std::string path = PathInWorkingFolder(programName);
    std::string argument0 = programName;
    char* argv[] = {argument0.data(), nullptr};
    pid_t child = 0;
    // glibc reports a failed exec here as the result, having reaped the child itself.
    if (::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    WaitFor(child);
    return true;
}

} // namespace platform
