#include "scores/HighscoreFile.h"

#include "platform/AtomicFile.h"
#include "platform/OpenForReading.h"
#include "scores/HighscoreFileCodec.h"

#include <cstdio>
#include <span>

namespace scores {
namespace {

// Reads at most one file's worth; anything beyond 1600 bytes is of no interest.
// Nothing when the file cannot be opened or reading it fails (a folder named "data", say).
std::optional<HighscoreTable> ReadTable(const std::filesystem::path& file) {
    std::FILE* stream = platform::OpenForReading(file);
    if (stream == nullptr) {
        return std::nullopt;
    }
    HighscoreFileBytes bytes{};
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), stream);
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed) {
        return std::nullopt;
    }
    return DecodeHighscoreTable(std::span<const std::uint8_t>(bytes.data(), got));
}

} // namespace

std::optional<HighscoreTable> LoadHighscoreFile(const std::filesystem::path& file) {
    return ReadTable(file);
}

HighscoreTable LoadHighscoreFileOrDefault(const std::filesystem::path& file) {
    return LoadHighscoreFile(file).value_or(DefaultHighscoreTable());
}

bool SaveHighscoreFile(const std::filesystem::path& file, const HighscoreTable& table) {
    const HighscoreFileBytes bytes = EncodeHighscoreTable(table);
    return platform::WriteFileAtomically(file, bytes);
}

} // namespace scores
