/*
 * Saves a file by writing a complete copy beside the target and then swapping it in, so a failed
 * write leaves the old content untouched. The order matters: the temporary is created, written,
 * flushed and closed before it takes the target's name. If a step after its creation fails, the
 * temporary is deleted and the caller gets false.
 */
#include "toolkit/AtomicFile.h"

#include <windows.h>

#include <algorithm>
#include <random>
#include <string>

namespace tk {
namespace {

constexpr int kNameAttempts = 100;

// The temporary must be on the target's volume, since neither ReplaceFileW nor a MoveFileExW
// without the copy flag can cross volumes. A bare file name has no parent path, hence ".".
std::filesystem::path FolderOf(const std::filesystem::path& file) {
    const std::filesystem::path parent = file.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// A fresh ".name.XXXXXX" beside the target, created exclusively (CREATE_NEW).
HANDLE CreateTemporary(const std::filesystem::path& file, std::filesystem::path& temporary) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand pick(seed());
    // Both bounds are inclusive and sizeof counts the terminating NUL, so the last index is 63 - 2
    // = 61.
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kAlphabet - 2);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::wstring name = L".";
        name += file.filename().wstring();
        name += L'.';
        for (int i = 0; i < 6; ++i) {
            name += static_cast<wchar_t>(kAlphabet[letter(pick)]);
        }
        temporary = FolderOf(file) / name;
        HANDLE handle =
            ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a name already taken is worth another try; any other error is returned at once, as
        // a new name would not cure it.
        if (handle != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) {
            return handle;
        }
    }
    return INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE handle, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB.
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        // A write of zero bytes counts as a failure, because the loop would otherwise make no
        // progress and never end.
        if (!::WriteFile(handle, bytes.data() + done, wanted, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

bool FillAndClose(HANDLE handle, std::span<const std::uint8_t> bytes) {
    const bool filled = WriteAll(handle, bytes) && ::FlushFileBuffers(handle);
    // Closes the handle even after a failed write: it was opened without sharing, so the temporary
    // could be neither deleted nor moved while it is open.
    const bool closed = ::CloseHandle(handle) != 0;
    return filled && closed;
}

// ReplaceFileW gives the new file the old one's attributes and security; a first save has no
// old file and just moves the temporary into place.
bool PutInPlace(const std::filesystem::path& temporary, const std::filesystem::path& file) {
    if (::GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return ::MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    }
    // With this flag, attributes or access rights that cannot be carried over do not fail the
    // save.
    return ::ReplaceFileW(file.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                          nullptr) != 0;
}

} // namespace

bool WriteFileAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    std::filesystem::path temporary;
    HANDLE handle = CreateTemporary(file, temporary);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    if (!FillAndClose(handle, bytes) || !PutInPlace(temporary, file)) {
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace tk
