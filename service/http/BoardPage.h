#pragma once

#include "service/board/BoardMerge.h"

#include <span>
#include <string>
#include <string_view>

namespace service {

// Names are raw bytes: each byte is read as Latin-1 and written as UTF-8, with & < > " '
// escaped; control bytes show as U+FFFD.
std::string HtmlText(std::string_view bytes);

// The public page: the message of the day and the board, rank 1 (the top score) first.
std::string RenderBoardPage(std::span<const BoardEntry> bestFirst, std::string_view motd);

} // namespace service
