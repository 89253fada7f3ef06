#include "platform/FolderLock.h"

#include <windows.h>

namespace platform {

// A lock file rather than a named mutex made from the folder's path: one folder has many paths
// (a subst or mapped drive letter, a junction, a share's UNC name, short 8.3 names, another
// letter case), each of which would name a mutex of its own, while the file is the same file
// whichever way it is reached. The file server also guards a shared folder against a launcher
// on another machine, and a launcher in another session of this machine, which a mutex in the
// session's own namespace would not see.
FolderLock FolderLock::Acquire(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / kFolderLockFileName;
    // Shared with nobody: any further open, in this process or another, fails with a sharing
    // violation while this handle is open. Deleted when it closes, also when the process dies,
    // so the file is there only while a launcher runs. Not inheritable (no security
    // attributes), so the game the launcher starts does not keep the folder.
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        return FolderLock(State::Held, reinterpret_cast<Handle>(handle));
    }
    return FolderLock(::GetLastError() == ERROR_SHARING_VIOLATION ? State::HeldByAnother : State::Unavailable,
                      kNoHandle);
}

void FolderLock::Release(Handle handle) {
    if (handle != kNoHandle) {
        ::CloseHandle(reinterpret_cast<HANDLE>(handle));
    }
}

} // namespace platform
