#pragma once

#include "platform/CallsInPlace.h"

#include <windows.h>

namespace platform::windows {

// The system calls the atomic save makes. Tests put a subclass in place to watch the order of
// the calls or to make one fail; everything else gets the system's own.
class FileCalls {
public:
    virtual ~FileCalls() = default;
    virtual HANDLE Create(const wchar_t* path, DWORD access, DWORD share, DWORD disposition) {
        return ::CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    virtual BOOL Write(HANDLE file, const void* data, DWORD size, DWORD* written) {
        return ::WriteFile(file, data, size, written, nullptr);
    }
    virtual BOOL Flush(HANDLE file) { return ::FlushFileBuffers(file); }
    virtual BOOL Close(HANDLE file) { return ::CloseHandle(file); }
    // Puts `replacement` in the place of `replaced`, which keeps its attributes and security.
    virtual BOOL Replace(const wchar_t* replaced, const wchar_t* replacement) {
        return ::ReplaceFileW(replaced, replacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    }
    // MoveFileExW with `flags` (MOVEFILE_...).
    virtual BOOL Move(const wchar_t* from, const wchar_t* to, DWORD flags) { return ::MoveFileExW(from, to, flags); }
    virtual BOOL Delete(const wchar_t* path) { return ::DeleteFileW(path); }
};

// The calls the save makes now; a test puts its own with Set(this) and restores the system's
// with Set(nullptr).
using FileCallsInPlace = CallsInPlace<FileCalls>;

} // namespace platform::windows
