#include "platform/FileSteps.h"

#include "platform/posix/FileCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {
namespace {

posix::FileCalls& CurrentFileCalls() {
    return posix::FileCallsInPlace::Current();
}

constexpr int kMaxLinkHops = 40; // as many as the kernel follows before ELOOP

// Makes a rename durable. Best effort: some file systems refuse fsync on folders.
void SyncFolder(const std::filesystem::path& folder) {
    const int fd = CurrentFileCalls().Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) {
        CurrentFileCalls().Fsync(fd);
        CurrentFileCalls().Close(fd);
    }
}

} // namespace

// A dangling link names the file to create, as a plain write through it would. Nothing for a
// loop of links.
std::optional<std::filesystem::path> ResolveTarget(const std::filesystem::path& file) {
    std::filesystem::path target = file;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return target;
        }
        std::error_code error;
        const std::filesystem::path link = std::filesystem::read_symlink(target, error);
        if (error) {
            return std::nullopt;
        }
        target = link.is_absolute() ? link : FolderOf(target) / link;
    }
    return std::nullopt;
}

std::optional<Existing> Examine(const std::filesystem::path& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) {
        return errno == ENOENT ? std::optional<Existing>(Existing{}) : std::nullopt;
    }
    const bool writable = S_ISREG(info.st_mode) && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
    return Existing{true, writable, static_cast<std::uint32_t>(info.st_mode)};
}

// A save still running holds a lock on its temporary, so only abandoned ones are removed.
void RemoveIfAbandoned(const std::filesystem::path& temporary) {
    const int fd = CurrentFileCalls().Open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        CurrentFileCalls().Unlink(temporary.c_str());
    }
    CurrentFileCalls().Close(fd);
}

// Created by open() with 0666 rather than by mkstemp() (which always gives 0600), so the kernel
// applies the umask and any default ACL exactly as it would for a file created by fopen().
// Locked while the save runs.
Created CreateExclusive(const std::filesystem::path& temporary) {
    const int fd = CurrentFileCalls().Open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX | LOCK_NB);
        return {fd, Refusal::None};
    }
    if (errno == EEXIST) {
        return {std::nullopt, Refusal::Exists};
    }
    return {std::nullopt, errno == EACCES || errno == EPERM ? Refusal::AccessDenied : Refusal::Other};
}

std::optional<FileHandle> OpenForOverwrite(const std::filesystem::path& target) {
    const int fd = CurrentFileCalls().Open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0);
    return fd >= 0 ? std::optional<FileHandle>(fd) : std::nullopt;
}

std::optional<std::size_t> WritePart(FileHandle file, const std::uint8_t* data, std::size_t size) {
    const ssize_t written = CurrentFileCalls().Write(file, data, size);
    if (written > 0) {
        return static_cast<std::size_t>(written);
    }
    return written < 0 && errno == EINTR ? std::optional<std::size_t>(0) : std::nullopt;
}

// A rename keeps the temporary's permission bits: it takes the old file's first.
bool FlushToDisk(FileHandle file, const Existing* replaced) {
    return CurrentFileCalls().Fsync(file) == 0 && (!replaced || ::fchmod(file, replaced->kept & 07777) == 0);
}

// close() is not retried on EINTR: on Linux the descriptor is gone either way.
bool CloseFile(FileHandle file) {
    return CurrentFileCalls().Close(file) == 0;
}

// A rename takes the old file away only in the step that puts the new one there.
Placing PutInPlace(const std::filesystem::path& temporary, const std::filesystem::path& target, const Existing&) {
    if (CurrentFileCalls().Rename(temporary.c_str(), target.c_str()) != 0) {
        return Placing::Failed;
    }
    SyncFolder(FolderOf(target));
    return Placing::Done;
}

void RemoveFile(const std::filesystem::path& file) {
    CurrentFileCalls().Unlink(file.c_str());
}

} // namespace platform::files
