#pragma once

#include "service/storage/Store.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service {

enum class ModerationAction {
    Hide,          // the row at `rank` off the board, kept
    Restore,       // hidden row `id` back
    RestoreAction, // every row action `id` hid, back
    Undo,          // every shown row `rows` picks (a key's, an address's, a window's) hidden
    Approve,       // the held rows of save `id` shown
    Reject,        // the held or shown rows of save `id`, or of every open review `reviews` picks, deleted
    Remove,        // the row at `rank` deleted for good
};

// Which open reviews a rejection of many decides; every condition given must hold.
struct ReviewFilter {
    std::optional<std::int32_t> key;
    std::optional<std::string> client;
    std::optional<std::uint32_t> rule;
};

struct ModerationRequest {
    ModerationAction action = ModerationAction::Hide;
    std::size_t rank = 0;
    std::int64_t id = 0;
    RowFilter rows;
    std::optional<ReviewFilter> reviews; // Reject: many instead of save `id`
    std::string operatorName;
    std::string reason;
    UnixTime now = 0;
};

// What came of a request: recorded in the audit log as `entry`, or refused with `problem`
// (nothing changed). Empty both when the database failed.
struct ModerationOutcome {
    std::optional<AuditEntry> entry;
    std::string problem;
    std::vector<std::int64_t> saves; // the reviews decided
};

// The board's moderation inside one transaction: changes the rows, refills the board from the
// rows below it, decides reviews and records the action. Nothing when the database failed (the
// transaction must not commit); `board` is the board stored afterwards when it changed.
std::optional<ModerationOutcome> Moderate(StoreTransaction& transaction, const ModerationRequest& request,
                                          std::optional<StoredBoard>& board);

} // namespace service
