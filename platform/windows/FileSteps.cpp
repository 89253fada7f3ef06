#include "platform/FileSteps.h"

#include "platform/windows/FileCalls.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace platform::files {
namespace {

windows::FileCalls& CurrentFileCalls() {
    return windows::FileCallsInPlace::Current();
}

// Wine (8.0) gives the new file the temporary's attributes instead of the old file's, as
// ReplaceFileW does on Windows (where this finds nothing to mend). A file moved into place in
// the old one's stead gets them here too.
void KeepAttributes(const std::filesystem::path& target, DWORD oldAttributes) {
    constexpr DWORD kKept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD now = ::GetFileAttributesW(target.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & kKept) != (oldAttributes & kKept)) {
        ::SetFileAttributesW(target.c_str(), (now & ~kKept & ~FILE_ATTRIBUTE_NORMAL) | (oldAttributes & kKept));
    }
}

// Failures of ReplaceFileW after it has begun on the old file, as its documentation gives them:
// without a backup name, ERROR_UNABLE_TO_MOVE_REPLACEMENT leaves the old file deleted, and
// ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 has it renamed to the backup name, which is not given here,
// so it may be gone as well. In both the temporary keeps its own name and holds the only copy of
// the new content.
bool OldFileMayBeGone(DWORD error) {
    return error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
}

std::optional<FileHandle> Opened(HANDLE handle) {
    return handle != INVALID_HANDLE_VALUE ? std::optional<FileHandle>(handle) : std::nullopt;
}

} // namespace

// Full paths throughout: Wine's ReplaceFileW (8.0) fails with ERROR_DIRECTORY on relative ones.
// Unlike on POSIX a dangling link cannot be followed here: nothing.
std::optional<std::filesystem::path> ResolveTarget(const std::filesystem::path& file) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(file, error);
    if (error) {
        return std::nullopt;
    }
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return full;
    }
    HANDLE handle =
        ::CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::wstring target(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(handle, target.data(), static_cast<DWORD>(target.size()), 0);
    if (length >= target.size()) {
        target.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(handle, target.data(), static_cast<DWORD>(target.size()), 0);
    }
    ::CloseHandle(handle);
    if (length == 0 || length >= target.size()) {
        return std::nullopt;
    }
    target.resize(length);
    return std::filesystem::path(target);
}

std::optional<Existing> Examine(const std::filesystem::path& target) {
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? std::optional<Existing>(Existing{}) : std::nullopt;
    }
    constexpr DWORD kNotWritable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    return Existing{true, (attributes & kNotWritable) == 0, attributes};
}

// A save still running holds its temporary open without sharing it for deletion, so deleting
// that one fails.
void RemoveIfAbandoned(const std::filesystem::path& temporary) {
    CurrentFileCalls().Delete(temporary.c_str());
}

// Shared with nobody while the save runs.
Created CreateExclusive(const std::filesystem::path& temporary) {
    HANDLE handle = CurrentFileCalls().Create(temporary.c_str(), GENERIC_WRITE, 0, CREATE_NEW);
    if (handle != INVALID_HANDLE_VALUE) {
        return {handle, Refusal::None};
    }
    switch (::GetLastError()) {
    case ERROR_FILE_EXISTS:
        return {std::nullopt, Refusal::Exists};
    case ERROR_ACCESS_DENIED:
        return {std::nullopt, Refusal::AccessDenied};
    default:
        return {std::nullopt, Refusal::Other};
    }
}

std::optional<FileHandle> OpenForOverwrite(const std::filesystem::path& target) {
    return Opened(CurrentFileCalls().Create(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, TRUNCATE_EXISTING));
}

std::optional<std::size_t> WritePart(FileHandle file, const std::uint8_t* data, std::size_t size) {
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!CurrentFileCalls().Write(file, data, wanted, &written) || written == 0) {
        return std::nullopt;
    }
    return written;
}

// ReplaceFileW keeps the old file's attributes and security itself.
bool FlushToDisk(FileHandle file, const Existing*) {
    return CurrentFileCalls().Flush(file) != 0;
}

bool CloseFile(FileHandle file) {
    return CurrentFileCalls().Close(file) != 0;
}

// An existing file keeps its attributes and security (ReplaceFileW); a first save just moves the
// temporary into place.
Placing PutInPlace(const std::filesystem::path& temporary, const std::filesystem::path& target,
                   const Existing& existing) {
    if (!existing.exists) {
        return CurrentFileCalls().Move(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) ? Placing::Done
                                                                                                  : Placing::Failed;
    }
    if (!CurrentFileCalls().Replace(target.c_str(), temporary.c_str())) {
        if (!OldFileMayBeGone(::GetLastError())) {
            return Placing::Failed;
        }
        // The new content goes where the old file was, whether or not that is still there.
        if (!CurrentFileCalls().Move(temporary.c_str(), target.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            const bool oldFileThere = ::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
            return oldFileThere ? Placing::Failed : Placing::FailedWithOldFileGone;
        }
    }
    KeepAttributes(target, existing.kept);
    return Placing::Done;
}

void RemoveFile(const std::filesystem::path& file) {
    CurrentFileCalls().Delete(file.c_str());
}

} // namespace platform::files
