#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace net {

// The launcher's own file beside "data": what it must remember between runs so that a new
// highscore is still uploaded, under the key its list was handed out with, after a restart.
inline constexpr const char* kUploadStateFileName = "launcher.state";

struct UploadState {
    std::int32_t key = 0;
    std::int64_t keyIssued = 0; // when the key's list was downloaded, seconds since 1970 (UTC)
    bool pending = false;       // a game changed the scores and they are not uploaded yet

    bool operator==(const UploadState&) const = default;
};

// Four lines of text:
//   VariziRurodaza upload state 1
//   key -12345
//   issued 1765900000
//   pending 1
std::string EncodeUploadState(const UploadState& state);
// Nothing unless the text is exactly that form.
std::optional<UploadState> DecodeUploadState(std::string_view text);

// The kept state; a missing, damaged or unreadable file gives the state of a first start.
UploadState LoadUploadState(const std::filesystem::path& file);
// Saved the way "data" is; false when it could not be (the launcher then only forgets).
bool SaveUploadState(const std::filesystem::path& file, const UploadState& state);

} // namespace net
