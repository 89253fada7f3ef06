#pragma once

#include "client/ButtonState.h"
#include "net/HighscoreList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace client {

// The launcher's own file beside "data": what it must remember between runs so that a new
// highscore still reaches the board after a restart, a crash or a game played without it.
inline constexpr const char* kKeptStateFileName = "launcher.state";
// Anything longer is not a file of ours.
inline constexpr std::size_t kLongestKeptState = 4096;

struct KeptState {
    std::int32_t UploadKey = 0;
    std::int64_t keyIssued = 0; // when the key's list was downloaded, seconds since 1970 (UTC)
    ButtonState buttons = ButtonState::DownloadReady;
    // The list last exchanged with the service: the one the key was handed out with, or the one
    // last uploaded under it. "data" minus this list is what the board has not seen. Nothing
    // when a file of the first form, which did not keep it, left an upload pending.
    std::optional<std::vector<net::ListEntry>> exchanged;

    bool operator==(const KeptState&) const = default;
};

// Text lines, the last one only when the list is known:
//   VariziRurodaza upload state 2
//   key -12345
//   issued 1765900000
//   upload pending                 (none, pending or refused)
//   exchanged ABC,0,ABC,1,...      (100 entries, written as an upload's score list)
std::string EncodeKeptState(const KeptState& state);

// The current form, or the first one (a header ending in 1, then key, issued and "pending 0" or
// "pending 1" lines; its list is not known). Nothing unless the text is exactly one of them.
std::optional<KeptState> DecodeKeptState(std::string_view text);

} // namespace client
