#include "service/storage/sqlite/ServiceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace service {

std::unique_ptr<ServiceLock> ServiceLock::Take(const std::string& database, bool& held, std::string& error) {
    held = false;
    const std::string path = database + ".lock";
    // Read-only is enough for flock, so a lock file another user made (a restore run as root)
    // still serves.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open the lock file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        held = errno == EWOULDBLOCK;
        error = held ? path + " is held by another service or a restore"
                     : "cannot lock " + path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<ServiceLock>(new ServiceLock(fd));
}

ServiceLock::~ServiceLock() {
    ::close(fd_);
}

} // namespace service
