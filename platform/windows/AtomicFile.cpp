#include "platform/AtomicFile.h"

#include "platform/windows/FileCalls.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace platform {
namespace {

using windows::CurrentFileCalls;

constexpr int kNameAttempts = 100;
constexpr std::size_t kSuffixLength = 6;
constexpr std::wstring_view kAlphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::filesystem::path FolderOf(const std::filesystem::path& file) {
    const std::filesystem::path parent = file.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// A file reached through a symbolic link is saved where the link points, and the link stays.
// Unlike on POSIX a dangling link cannot be followed here: nothing.
std::optional<std::filesystem::path> FollowLinks(const std::filesystem::path& file) {
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return file;
    }
    HANDLE handle =
        ::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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

// ".name.XXXXXX": the temporary files of saves to `fileName`.
bool IsTemporaryOf(std::wstring_view name, std::wstring_view fileName) {
    if (name.size() != fileName.size() + 2 + kSuffixLength || name[0] != L'.' ||
        name.substr(1, fileName.size()) != fileName || name[1 + fileName.size()] != L'.') {
        return false;
    }
    return name.substr(name.size() - kSuffixLength).find_first_not_of(kAlphabet) == std::wstring_view::npos;
}

// A save killed between creating its temporary file and putting it in place leaves the file
// behind. A save still running holds its temporary open without sharing it for deletion, so
// deleting that one fails and only abandoned ones go.
void RemoveAbandonedTemporaries(const std::filesystem::path& target) {
    const std::wstring fileName = target.filename().wstring();
    const std::filesystem::path pattern = FolderOf(target) / (L"." + fileName + L".*");
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsTemporaryOf(found.cFileName, fileName)) {
            CurrentFileCalls().Delete((FolderOf(target) / found.cFileName).c_str());
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// A fresh ".name.XXXXXX" beside the target, created exclusively and shared with nobody while
// the save runs. On failure the result is INVALID_HANDLE_VALUE and `error` holds the reason.
HANDLE CreateTemporary(const std::filesystem::path& target, std::filesystem::path& temporary, DWORD& error) {
    std::random_device seed;
    std::minstd_rand pick(seed());
    std::uniform_int_distribution<std::size_t> letter(0, kAlphabet.size() - 1);
    error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < kNameAttempts && error == ERROR_FILE_EXISTS; ++attempt) {
        std::wstring name = L".";
        name += target.filename().wstring();
        name += L'.';
        for (std::size_t i = 0; i < kSuffixLength; ++i) {
            name += kAlphabet[letter(pick)];
        }
        temporary = FolderOf(target) / name;
        HANDLE handle = CurrentFileCalls().Create(temporary.c_str(), GENERIC_WRITE, 0, CREATE_NEW);
        if (handle != INVALID_HANDLE_VALUE) {
            return handle;
        }
        error = ::GetLastError();
    }
    return INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE handle, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!CurrentFileCalls().Write(handle, bytes.data() + done, wanted, &written) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// Written and flushed to disk, then closed.
bool FillAndClose(HANDLE handle, std::span<const std::uint8_t> bytes) {
    const bool filled = WriteAll(handle, bytes) && CurrentFileCalls().Flush(handle);
    const bool closed = CurrentFileCalls().Close(handle) != 0;
    return filled && closed;
}

// The plain write: for a file that may be written in a folder that takes no new file.
bool WriteInPlace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    HANDLE handle = CurrentFileCalls().Create(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, TRUNCATE_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    return FillAndClose(handle, bytes);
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

enum class Placing { Done, Failed, FailedWithOldFileGone };

// An existing file keeps its attributes and security (ReplaceFileW); a first save just moves the
// temporary into place.
Placing PutInPlace(const std::filesystem::path& temporary, const std::filesystem::path& target, DWORD oldAttributes) {
    if (oldAttributes == INVALID_FILE_ATTRIBUTES) {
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
    KeepAttributes(target, oldAttributes);
    return Placing::Done;
}

} // namespace

bool WriteFileAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    // Full paths throughout: Wine's ReplaceFileW (8.0) fails with ERROR_DIRECTORY on relative ones.
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(file, error);
    if (error) {
        return false;
    }
    const std::optional<std::filesystem::path> target = FollowLinks(full);
    if (!target) {
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(target->c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        return false;
    }
    // A read-only file is not replaced behind its owner's back: the plain write is refused too.
    constexpr DWORD kNotWritable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    if (exists && (attributes & kNotWritable) != 0) {
        return false;
    }

    RemoveAbandonedTemporaries(*target);
    std::filesystem::path temporary;
    DWORD createError = 0;
    HANDLE handle = CreateTemporary(*target, temporary, createError);
    if (handle == INVALID_HANDLE_VALUE) {
        if (exists && createError == ERROR_ACCESS_DENIED) {
            return WriteInPlace(*target, bytes);
        }
        return false;
    }
    if (!FillAndClose(handle, bytes)) {
        CurrentFileCalls().Delete(temporary.c_str());
        return false;
    }
    const Placing placing = PutInPlace(temporary, *target, attributes);
    // Where the old file is gone, the temporary is all that is left of either content: it stays
    // for someone to rescue (the next save removes it).
    if (placing == Placing::Failed) {
        CurrentFileCalls().Delete(temporary.c_str());
    }
    return placing == Placing::Done;
}

} // namespace platform
