#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

// The steps of the atomic save that differ between systems, one small file of them per system
// (posix/, windows/): the save's sequence itself is written once, over these.
namespace platform::files {

#ifdef _WIN32
using FileHandle = void*; // a HANDLE
#else
using FileHandle = int; // a descriptor
#endif

// The file a save is to replace, seen before the save begins.
struct Existing {
    bool exists = false;
    bool writable = false;  // a plain file its user may write
    std::uint32_t kept = 0; // what the new file keeps of it: mode bits or attributes
};

// The folder a file is in, "." for a bare name.
inline std::filesystem::path FolderOf(const std::filesystem::path& file) {
    const std::filesystem::path parent = file.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// The path a save goes to: a file reached through a symbolic link is saved where the link
// points, and the link stays. Nothing when the link cannot be followed.
std::optional<std::filesystem::path> ResolveTarget(const std::filesystem::path& file);

// Nothing when the system cannot tell whether the file is there.
std::optional<Existing> Examine(const std::filesystem::path& target);

// Removes a temporary file that an interrupted save left behind; one that a running save still
// holds stays.
void RemoveIfAbandoned(const std::filesystem::path& temporary);

enum class Refusal { None, Exists, AccessDenied, Other };
struct Created {
    std::optional<FileHandle> file;
    Refusal refusal = Refusal::None;
};

// Creates `temporary`, which must not exist yet, held by this save alone while it runs.
Created CreateExclusive(const std::filesystem::path& temporary);

// Opens an existing file to be written over from its start.
std::optional<FileHandle> OpenForOverwrite(const std::filesystem::path& target);

// Writes part of the bytes: how many went, 0 when interrupted before any (try again), nothing
// on failure.
std::optional<std::size_t> WritePart(FileHandle file, const std::uint8_t* data, std::size_t size);

// Flushes the file to disk. When it is to replace `replaced`, it first takes what of the old
// file's permissions the system does not carry over when the file is put in place.
bool FlushToDisk(FileHandle file, const Existing* replaced);

bool CloseFile(FileHandle file);

enum class Placing { Done, Failed, FailedWithOldFileGone };

// Puts the written temporary in the place of `target` as one step, durably. When that fails
// after the old file was already taken away, the temporary holds the only copy of either
// content: FailedWithOldFileGone.
Placing PutInPlace(const std::filesystem::path& temporary, const std::filesystem::path& target,
                   const Existing& existing);

void RemoveFile(const std::filesystem::path& file);

} // namespace platform::files
