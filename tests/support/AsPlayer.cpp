/*
 * Forks a child that gives up root, runs the test body and reports through its exit status: 0 for
 * a pass, 1 for a failed expectation, 2 when root could not be given up.
 */
#include "support/AsPlayer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {
namespace {

constexpr uid_t kNobody = 65534;

bool DropPrivileges() {
    if (::geteuid() != 0) {
        return true;
    }
    // Groups go first, since after setuid the process may no longer change them.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

} // namespace

bool RunAsPlayer(const std::function<void()>& body) {
    // Output still buffered would be copied by fork and printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        int status = 2;
        if (DropPrivileges()) {
            body();
            status = testing::Test::HasFailure() ? 1 : 0;
        }
        std::fflush(nullptr);
        ::_exit(status);
    }
    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace testsupport
