#pragma once

#include "net/HighscoreList.h"
#include "scores/HighscoreTable.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace net {

inline constexpr std::size_t kRequestBlockSize = 256;
inline constexpr std::size_t kUploadBlockSize = 2560;
inline constexpr std::string_view kScriptName = "highscore2.php";

// "GET " + target + " HTTP/1.0\n\n": no carriage return, no header.
std::string MakeGetRequest(std::string_view target);

// The targets of the three requests, and the requests themselves (MakeGetRequest of the target).
std::string DownloadTarget(std::string_view serverPath);
std::string UploadTarget(std::string_view serverPath, std::int32_t key, const scores::HighscoreTable& table);
std::string DirectoryRequest();
std::string DownloadRequest(std::string_view serverPath);
std::string UploadRequest(std::string_view serverPath, std::int32_t key, const scores::HighscoreTable& table);

// The request as the launcher sends it: zero bytes after it up to a whole block; nothing when it
// does not fit, since the launcher never sends a cut request.
std::optional<std::string> PadToBlock(std::string_view request, std::size_t blockSize);

// The entry's name as the list can carry it: its bytes (scores::EntryName) with every comma made
// a '.'. The downloaded list separates its fields by commas, so the service refuses a whole save
// over one such name; the player keeps the rest of the list on the board this way.
std::string UploadName(const scores::HighscoreEntry& entry);

// The table's rows as the service sees them: UploadName and score, in table order.
std::vector<ListEntry> ListRows(const scores::HighscoreTable& table);

// Each entry as percent-encoded name, ",", score; entries joined by ",".
std::string ScoreListText(std::span<const ListEntry> entries);

// Entries 0 to 99 of the table as ScoreListText writes ListRows.
std::string UploadScoreList(const scores::HighscoreTable& table);

// What is wrong with a score list, the first of these in this order that it holds: a score that
// is not a whole signed 32-bit decimal, a count of entries other than the one asked for (an odd
// count of fields for any count), a name with a bad percent-escape.
struct ScoreListFault {
    enum class Kind { BadScore, WrongCount, BadEscape };
    Kind kind = Kind::BadScore;
    std::size_t entry = 0; // the first entry at fault, 0 the top one; 0 for a wrong count
};

struct ScoreListParse {
    std::vector<ListEntry> entries; // empty with a fault
    std::optional<ScoreListFault> fault;
};

// Inverse of UploadScoreList, read in one pass: the entries, or why the text is refused.
// `count`: the entries the list must hold; nothing takes any count.
ScoreListParse ReadUploadScoreList(std::string_view text, std::optional<std::size_t> count);

// The same for any count: nothing when the text holds a fault.
std::optional<std::vector<ListEntry>> ParseUploadScoreList(std::string_view text);

// False for a target holding a byte that would break the request line: space, any control
// byte (NUL, CR, LF included) or DEL.
bool IsSafeRequestTarget(std::string_view target);

} // namespace net
