#pragma once

#include "service/board/Highscores.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace service {

// Who runs a moderation command, why, and when: written into the audit log with what it did.
struct Moderator {
    std::string name;
    std::string reason;
    UnixTime now = 0;
};

// Runs one moderation command on the board (see UsageText for the list), printing to `out` and
// problems to `err`. Returns the process exit code: 0 done, 1 refused or failed, 2 misused.
int RunModeration(const std::vector<std::string>& command, Highscores& board, const Moderator& moderator,
                  std::ostream& out, std::ostream& err);

// A name's bytes for a terminal: printable ASCII as is, everything else as \xNN.
std::string PrintableName(const std::string& name);

} // namespace service
