/*
 * Builds the public board page as one string: a fixed head and style, an optional message, then a
 * row for each entry in the order given. Message and names pass through HtmlText, which escapes
 * markup and turns the remaining bytes into UTF-8 through AppendLatin1, so they fit the charset
 * the page declares whatever bytes they hold.
 */
#include "service/http/BoardPage.h"

#include "net/NumberText.h"

namespace service {
namespace {

void AppendLatin1(std::string& out, unsigned char byte) {
    // Tab and newline count as control bytes too, so a message of several lines shows a mark at
    // each break.
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte < 0xA0)) {
        out += "\xEF\xBF\xBD"; // control bytes have no glyph; show that something is there
    } else if (byte < 0x80) {
        out.push_back(static_cast<char>(byte));
    } else {
        // Code points from 0xA0 to 0xFF take two bytes: the top two bits, then the low six. 0xE9
        // becomes 0xC3 0xA9.
        out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
        out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
}

} // namespace

std::string HtmlText(std::string_view bytes) {
    std::string out;
    for (const unsigned char byte : bytes) {
        switch (byte) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            AppendLatin1(out, byte);
        }
    }
    return out;
}

std::string RenderBoardPage(std::span<const BoardEntry> bestFirst, std::string_view motd) {
    std::string page = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Highscores</title>
<style>
body { font-family: sans-serif; margin: 2em auto; max-width: 32em; }
table { border-collapse: collapse; width: 100%; }
th, td { padding: 0.2em 0.8em; border-bottom: 1px solid #ddd; }
th { text-align: left; }
.rank, .score { text-align: right; font-variant-numeric: tabular-nums; }
td.name { font-family: monospace; }
</style>
</head>
<body>
<h1>Highscores</h1>
)";
    if (!motd.empty()) {
        page += "<p class=\"motd\">" + HtmlText(motd) + "</p>\n";
    }
    page += "<table>\n<thead><tr><th class=\"rank\">Rank</th><th>Name</th><th class=\"score\">Score</th></tr>"
            "</thead>\n<tbody>\n";
    // Ranks count rows, so equal scores get successive ranks, and the caller must pass the rows
    // already sorted.
    std::size_t rank = 0;
    for (const auto& row : bestFirst) {
        page += "<tr><td class=\"rank\">" + std::to_string(++rank) + "</td><td class=\"name\">" +
                HtmlText(row.entry.name) + "</td><td class=\"score\">" + net::WriteNumber(row.entry.score) +
                "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n</body>\n</html>\n";
    return page;
}

} // namespace service
