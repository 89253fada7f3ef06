#include "platform/AtomicFile.h"

#include "platform/FileSteps.h"

#include <algorithm>
#include <random>
#include <string_view>

namespace platform {
namespace {

using namespace files;
using NameView = std::basic_string_view<std::filesystem::path::value_type>;

constexpr int kNameAttempts = 100;
constexpr std::size_t kSuffixLength = 6;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool InAlphabet(std::filesystem::path::value_type c) {
    return std::any_of(kAlphabet.begin(), kAlphabet.end(), [c](char letter) { return c == letter; });
}

// ".name.XXXXXX": the temporary files of saves to `fileName`.
bool IsTemporaryOf(NameView name, NameView fileName) {
    if (name.size() != fileName.size() + 2 + kSuffixLength || name[0] != '.' ||
        name.substr(1, fileName.size()) != fileName || name[1 + fileName.size()] != '.') {
        return false;
    }
    const NameView suffix = name.substr(name.size() - kSuffixLength);
    return std::all_of(suffix.begin(), suffix.end(), InAlphabet);
}

// A save killed between creating its temporary file and putting it in place leaves the file
// behind.
void RemoveAbandonedTemporaries(const std::filesystem::path& target) {
    const std::filesystem::path fileName = target.filename();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(FolderOf(target), error)) {
        if (IsTemporaryOf(entry.path().filename().native(), fileName.native())) {
            RemoveIfAbandoned(entry.path());
        }
    }
}

// A fresh ".name.XXXXXX" beside the target; `temporary` names it.
Created CreateTemporary(const std::filesystem::path& target, std::filesystem::path& temporary) {
    std::random_device seed;
    std::minstd_rand pick(seed());
    std::uniform_int_distribution<std::size_t> letter(0, kAlphabet.size() - 1);
    Created created{std::nullopt, Refusal::Exists};
    for (int attempt = 0; attempt < kNameAttempts && created.refusal == Refusal::Exists; ++attempt) {
        std::string suffix(kSuffixLength, ' ');
        std::generate(suffix.begin(), suffix.end(), [&] { return kAlphabet[letter(pick)]; });
        std::filesystem::path name(".");
        name += target.filename();
        name += "." + suffix;
        temporary = FolderOf(target) / name;
        created = CreateExclusive(temporary);
    }
    return created;
}

bool WriteAll(FileHandle file, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::optional<std::size_t> written = WritePart(file, bytes.data() + done, bytes.size() - done);
        if (!written) {
            return false;
        }
        done += *written;
    }
    return true;
}

// Written and flushed to disk, then closed, whatever the writing gave.
bool FillAndClose(FileHandle file, std::span<const std::uint8_t> bytes, const Existing* replaced) {
    const bool filled = WriteAll(file, bytes) && FlushToDisk(file, replaced);
    const bool closed = CloseFile(file);
    return filled && closed;
}

// The plain write: for a file that may be written in a folder that takes no new file.
bool WriteInPlace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    const std::optional<FileHandle> file = OpenForOverwrite(target);
    return file && FillAndClose(*file, bytes, nullptr);
}

} // namespace

bool WriteFileAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    const std::optional<std::filesystem::path> target = ResolveTarget(file);
    if (!target) {
        return false;
    }
    const std::optional<Existing> existing = Examine(*target);
    // A read-only file is not replaced behind its owner's back: the plain write is refused too.
    if (!existing || (existing->exists && !existing->writable)) {
        return false;
    }

    RemoveAbandonedTemporaries(*target);
    std::filesystem::path temporary;
    const Created created = CreateTemporary(*target, temporary);
    if (!created.file) {
        if (existing->exists && created.refusal == Refusal::AccessDenied) {
            return WriteInPlace(*target, bytes);
        }
        return false;
    }
    if (!FillAndClose(*created.file, bytes, existing->exists ? &*existing : nullptr)) {
        RemoveFile(temporary);
        return false;
    }
    const Placing placing = PutInPlace(temporary, *target, *existing);
    // Where the old file is gone, the temporary is all that is left of either content: it stays
    // for someone to rescue (the next save removes it).
    if (placing == Placing::Failed) {
        RemoveFile(temporary);
    }
    return placing == Placing::Done;
}

} // namespace platform
