#include "toolkit/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tk {
namespace {

constexpr int kNameAttempts = 100;

std::filesystem::path FolderOf(const std::filesystem::path& file) {
    const std::filesystem::path parent = file.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// A fresh ".name.XXXXXX" beside the target. Created by open() with 0666 rather than by
// mkstemp() (which always gives 0600), so the kernel applies the umask and any default ACL
// exactly as it would for a file created by fopen(); no need to read the process umask.
int CreateTemporary(const std::filesystem::path& file, std::filesystem::path& temporary) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand pick(seed());
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kAlphabet - 2);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = ".";
        name += file.filename().string();
        name += '.';
        for (int i = 0; i < 6; ++i) {
            name += kAlphabet[letter(pick)];
        }
        temporary = FolderOf(file) / name;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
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

// An existing target keeps its permission bits; a new one keeps what open() gave.
bool KeepPermissions(int fd, const std::filesystem::path& file) {
    struct stat old {};
    if (::stat(file.c_str(), &old) != 0) {
        return errno == ENOENT;
    }
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

bool FillAndClose(int fd, const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    const bool filled = WriteAll(fd, bytes) && ::fsync(fd) == 0 && KeepPermissions(fd, file);
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    const bool closed = ::close(fd) == 0;
    return filled && closed;
}

// Makes the rename itself durable. Best effort: some file systems refuse fsync on folders.
void SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool WriteFileAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    std::filesystem::path temporary;
    const int fd = CreateTemporary(file, temporary);
    if (fd < 0) {
        return false;
    }
    if (!FillAndClose(fd, file, bytes) || std::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncFolder(FolderOf(file));
    return true;
}

} // namespace tk
