#include "platform/FolderLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

FolderLock FolderLock::Acquire(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / kFolderLockFileName;
    // Read access is all flock needs, so a lock file left by an earlier run serves again even
    // where no new file may be made. No link is followed to make a file elsewhere, and no
    // program the launcher starts inherits the descriptor: a game still running after its
    // launcher ended must not keep the folder.
    int fd = -1;
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return FolderLock(State::Unavailable, kNoHandle);
    }
    // flock belongs to the open file description, so a second open in this very process meets
    // the first one's lock as well. The file stays when the lock goes: removing it could let a
    // newcomer lock a fresh file while another launcher still holds the removed one.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return FolderLock(State::Held, fd);
    }
    const int error = errno;
    ::close(fd);
    return FolderLock(error == EWOULDBLOCK ? State::HeldByAnother : State::Unavailable, kNoHandle);
}

void FolderLock::Release(Handle handle) {
    if (handle != kNoHandle) {
        ::close(static_cast<int>(handle));
    }
}

} // namespace platform
