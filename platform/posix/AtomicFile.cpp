#include "platform/AtomicFile.h"

#include "platform/posix/FileCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

using posix::CurrentFileCalls;

constexpr int kNameAttempts = 100;
constexpr int kMaxLinkHops = 40; // as many as the kernel follows before ELOOP
constexpr std::size_t kSuffixLength = 6;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::filesystem::path FolderOf(const std::filesystem::path& file) {
    const std::filesystem::path parent = file.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// A file reached through a symbolic link is saved where the link points, and the link stays;
// a dangling link names the file to create, as a plain write through it would. Nothing for a
// loop of links.
std::optional<std::filesystem::path> FollowLinks(std::filesystem::path target) {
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

// ".name.XXXXXX": the temporary files of saves to `fileName`.
bool IsTemporaryOf(std::string_view name, std::string_view fileName) {
    if (name.size() != fileName.size() + 2 + kSuffixLength || name[0] != '.' ||
        name.substr(1, fileName.size()) != fileName || name[1 + fileName.size()] != '.') {
        return false;
    }
    return name.substr(name.size() - kSuffixLength).find_first_not_of(kAlphabet) == std::string_view::npos;
}

// A save killed between creating its temporary file and the rename leaves the file behind.
// A save still running holds a lock on its temporary, so only abandoned ones are removed.
void RemoveAbandonedTemporaries(const std::filesystem::path& target) {
    const std::string fileName = target.filename().string();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(FolderOf(target), error)) {
        if (!IsTemporaryOf(entry.path().filename().string(), fileName)) {
            continue;
        }
        const int fd = CurrentFileCalls().Open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0) {
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            CurrentFileCalls().Unlink(entry.path().c_str());
        }
        CurrentFileCalls().Close(fd);
    }
}

// A fresh ".name.XXXXXX" beside the target, locked while the save runs. Created by open() with
// 0666 rather than by mkstemp() (which always gives 0600), so the kernel applies the umask and
// any default ACL exactly as it would for a file created by fopen(). On failure the result is
// -1 and `error` holds the reason.
int CreateTemporary(const std::filesystem::path& target, std::filesystem::path& temporary, int& error) {
    std::random_device seed;
    std::minstd_rand pick(seed());
    std::uniform_int_distribution<std::size_t> letter(0, kAlphabet.size() - 1);
    error = EEXIST;
    for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
        std::string name = ".";
        name += target.filename().string();
        name += '.';
        for (std::size_t i = 0; i < kSuffixLength; ++i) {
            name += kAlphabet[letter(pick)];
        }
        temporary = FolderOf(target) / name;
        const int fd = CurrentFileCalls().Open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        error = errno;
    }
    return -1;
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = CurrentFileCalls().Write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Written, flushed to disk and given the old file's permission bits (a new file keeps what
// open() gave), then closed.
bool FillAndClose(int fd, std::span<const std::uint8_t> bytes, const std::optional<mode_t>& keptMode) {
    const bool filled =
        WriteAll(fd, bytes) && CurrentFileCalls().Fsync(fd) == 0 && (!keptMode || ::fchmod(fd, *keptMode & 07777) == 0);
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    const bool closed = CurrentFileCalls().Close(fd) == 0;
    return filled && closed;
}

// The plain write: for a file that may be written in a folder that takes no new file.
bool WriteInPlace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    const int fd = CurrentFileCalls().Open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    return FillAndClose(fd, bytes, std::nullopt);
}

// Makes the rename itself durable. Best effort: some file systems refuse fsync on folders.
void SyncFolder(const std::filesystem::path& folder) {
    const int fd = CurrentFileCalls().Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) {
        CurrentFileCalls().Fsync(fd);
        CurrentFileCalls().Close(fd);
    }
}

} // namespace

bool WriteFileAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    const std::optional<std::filesystem::path> target = FollowLinks(file);
    if (!target) {
        return false;
    }
    struct stat existing {};
    const bool exists = ::stat(target->c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) {
        return false;
    }
    // A read-only file is not replaced behind its owner's back: the plain write is refused too.
    if (exists && (!S_ISREG(existing.st_mode) || ::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0)) {
        return false;
    }

    RemoveAbandonedTemporaries(*target);
    std::filesystem::path temporary;
    int error = 0;
    const int fd = CreateTemporary(*target, temporary, error);
    if (fd < 0) {
        if (exists && (error == EACCES || error == EPERM)) {
            return WriteInPlace(*target, bytes);
        }
        return false;
    }
    const std::optional<mode_t> keptMode = exists ? std::optional<mode_t>(existing.st_mode) : std::nullopt;
    if (!FillAndClose(fd, bytes, keptMode) || CurrentFileCalls().Rename(temporary.c_str(), target->c_str()) != 0) {
        CurrentFileCalls().Unlink(temporary.c_str());
        return false;
    }
    SyncFolder(FolderOf(*target));
    return true;
}

} // namespace platform
