#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>

namespace platform {

// The lock file's name in the game folder: players who find it there can tell what it is.
inline constexpr char kFolderLockFileName[] = "launcher.lock";

// One launcher per game folder: two of them would keep "data" and "launcher.state" each in its
// own way, and the second one's download would overwrite the first one's pending upload. The
// lock is the lock file kFolderLockFileName in the folder, taken without waiting and held until
// this object goes away. The operating system drops it with the process, so a launcher that
// crashed leaves no stale lock behind; programs the launcher starts do not inherit it.
class FolderLock {
public:
    enum class State {
        Held,          // this object holds the folder
        HeldByAnother, // another holder has it, in this process or in another one
        Unavailable,   // no lock file can be opened there (no write permission, no such folder)
    };

    // Tries once to take the lock of `folder`.
    static FolderLock Acquire(const std::filesystem::path& folder);

    // A lock moved from holds nothing any more.
    FolderLock(FolderLock&& other) noexcept
        : state_(std::exchange(other.state_, State::Unavailable)), handle_(std::exchange(other.handle_, kNoHandle)) {}
    FolderLock& operator=(FolderLock&& other) noexcept {
        if (this != &other) {
            Release(handle_);
            state_ = std::exchange(other.state_, State::Unavailable);
            handle_ = std::exchange(other.handle_, kNoHandle);
        }
        return *this;
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() { Release(handle_); }

    State GetState() const { return state_; }

private:
    using Handle = std::intptr_t; // a file descriptor on POSIX, a HANDLE on Windows
    static constexpr Handle kNoHandle = -1;

    FolderLock(State state, Handle handle) : state_(state), handle_(handle) {}
    static void Release(Handle handle); // nothing for kNoHandle

    State state_;
    Handle handle_;
};

} // namespace platform
