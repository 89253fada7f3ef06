#pragma once

#include "net/HighscoreList.h"
#include "scores/HighscoreTable.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

inline constexpr std::size_t kRequestBlockSize = 256;
inline constexpr std::size_t kUploadBlockSize = 2560;
inline constexpr std::string_view kScriptName = "highscore2.php";

// "GET " + target + " HTTP/1.0\n\n": no carriage return, no header.
std::string MakeGetRequest(std::string_view target);

std::string DirectoryRequest();
std::string DownloadRequest(std::string_view serverPath);
std::string UploadRequest(std::string_view serverPath, std::int32_t key, const scores::HighscoreTable& table);

// Entries 0 to 99: percent-encoded name, ",", score; entries joined by ",".
std::string UploadScoreList(const scores::HighscoreTable& table);

// Inverse of UploadScoreList, for the service: nothing when the text is malformed
// (bad percent-escape, a score that is not a whole signed 32-bit decimal, an odd field count).
std::optional<std::vector<ListEntry>> ParseUploadScoreList(std::string_view text);

// False for a target holding a byte that would break the request line: space, any control
// byte (NUL, CR, LF included) or DEL.
bool IsSafeRequestTarget(std::string_view target);

} // namespace net
