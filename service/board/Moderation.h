#pragma once

#include "service/board/Highscores.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace service {

// Runs one moderation command on the board ("board", "remove RANK", "recent-saves [N]"),
// printing to `out` and problems to `err`. Returns the process exit code.
int RunModeration(const std::vector<std::string>& command, Highscores& board, std::ostream& out, std::ostream& err);

// A name's bytes for a terminal: printable ASCII as is, everything else as \xNN.
std::string PrintableName(const std::string& name);

} // namespace service
