#pragma once

#include "net/HighscoreList.h"
#include "service/storage/StoreRecords.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// What makes a save look like no game made it. Each is a bit of a save's rule set, as stored
// with its review.
enum class PlausibilityRule : std::uint32_t {
    ScoreCeiling = 1, // a new score above the ceiling
    AboveTop = 2,     // a new score more than a factor above the board's top
    ManyRows = 4,     // more new rows than a player makes between two uploads
    ChangedRows = 8,  // rows the game cannot touch differ from what the key was handed
    SaveBurst = 16,   // more saves from one address or /64 in a window than players make
};

inline constexpr PlausibilityRule kPlausibilityRules[] = {PlausibilityRule::ScoreCeiling, PlausibilityRule::AboveTop,
                                                          PlausibilityRule::ManyRows, PlausibilityRule::ChangedRows,
                                                          PlausibilityRule::SaveBurst};

// The rules an operator sets; each default flags nothing a real player does. 0 turns a rule off.
struct PlausibilitySettings {
    // A score above this (off by default: what is plausible depends on the game).
    std::int64_t scoreCeiling = 0;
    // A new score more than this many times the board's top (off by default: a young board's top
    // is the default list's 99).
    std::uint32_t aboveTopFactor = 0;
    // More new rows in one save (off by default: "Play again" and games played while an upload
    // is pending make many rows on a young board).
    std::size_t maxNewRows = 0;
    // The launcher only adds its new scores to the list it was handed and drops the lowest rows:
    // a row above its lowest that went missing was changed by hand.
    bool changedRows = true;
    // More than this many saves from one address or /64 within burstWindowSeconds. A player
    // uploads once a game: 120 in ten minutes is a save every five seconds for ten minutes.
    std::uint32_t burstSaves = 120;
    std::int64_t burstWindowSeconds = 600;
    // A save that trips a rule keeps its new rows off the board until a moderator decides; off,
    // they show at once and the save is only listed for review.
    bool holdFlagged = true;
    // Held rows one address may leave waiting; the new rows of its further flagged saves are
    // dropped (their save records keep them), so a flood cannot grow the queue without bound.
    std::size_t maxHeldPerAddress = 1000;
};

// What the rules found in one save: the rules it tripped (bits of PlausibilityRule) and the rows
// it should have kept but did not.
struct SaveEvidence {
    std::uint32_t rules = 0;
    std::vector<net::ListEntry> missing;
};

// Checks one save: `added` are its new rows, `top` the board's best score before it (none on an
// empty board), `issued` and `last` the key's list and last upload, `recentSaves` the saves from
// its address in the current window, this one included.
SaveEvidence CheckSave(const PlausibilitySettings& settings, std::span<const net::ListEntry> added,
                       std::optional<std::int32_t> top, std::span<const net::ListEntry> issued,
                       std::span<const net::ListEntry> last, std::span<const net::ListEntry> upload,
                       std::uint32_t recentSaves);

// The rows of `issued` and `last` (the more copies of the two) scoring above the upload's lowest
// score that the upload lacks. Equal scores may sit either side of a new one, and the lowest rows
// go when new ones come, so only rows strictly above the lowest must all still be there.
std::vector<net::ListEntry> MissingRows(std::span<const net::ListEntry> issued, std::span<const net::ListEntry> last,
                                        std::span<const net::ListEntry> upload);

// The rule's name on the command line and in the review list ("score-ceiling").
std::string_view RuleName(PlausibilityRule rule);
std::optional<PlausibilityRule> RuleNamed(std::string_view name);
// The names of the rules in a set, comma-separated.
std::string RuleNames(std::uint32_t rules);

} // namespace service
