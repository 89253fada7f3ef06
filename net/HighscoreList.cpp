#include "net/HighscoreList.h"

#include "net/NumberText.h"
#include "net/TextPieces.h"

#include <cstddef>

namespace net {

namespace {

// Takes the text before the first comma off the front of `rest`. Without a comma the token is
// empty and `rest` stays as it is, so every later token is empty too.
std::string_view NextToken(std::string_view& rest) {
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) {
        return {};
    }
    const std::string_view token = rest.substr(0, comma);
    rest.remove_prefix(comma + 1);
    return token;
}

// The game stores letters as signed chars widened to int.
std::int32_t LetterAt(std::string_view name, std::size_t index) {
    if (index >= name.size()) {
        return 0;
    }
    return static_cast<std::int32_t>(static_cast<std::int8_t>(name[index]));
}

scores::HighscoreEntry ReadEntry(std::string_view& rest) {
    const std::string_view name = NextToken(rest);
    const std::string_view score = NextToken(rest);
    scores::HighscoreEntry entry;
    entry.Score = ReadNumber(score);
    entry.Letter1 = LetterAt(name, 0);
    entry.Letter2 = LetterAt(name, 1);
    entry.Letter3 = LetterAt(name, 2);
    return entry;
}

void AppendField(std::string& text, std::string_view field) {
    text += field;
    text += ',';
}

} // namespace

std::optional<DownloadedList> ParseHighscoreList(std::string_view reply) {
    const std::int64_t start = FindFirst(reply, kListStartMarker);
    const std::int64_t end = FindFirst(reply, kListEndMarker);
    if (start < 0) {
        return std::nullopt;
    }
    // The piece is as long as the end marker's position in the whole reply, not the distance
    // between the markers: it runs past the end marker. Kept so lists read as they always did.
    const auto listStart = start + static_cast<std::int64_t>(kListStartMarker.size());
    std::string_view rest = end >= 0 ? CutPiece(reply, listStart, end) : std::string_view{};

    DownloadedList list;
    list.key = ReadNumber(NextToken(rest));
    list.version = ReadNumber(NextToken(rest));
    for (scores::HighscoreEntry& entry : list.entries) {
        entry = ReadEntry(rest);
    }
    return list;
}

std::string FormatHighscoreList(std::int32_t key, std::int32_t version, std::span<const ListEntry> entries) {
    std::string text(kListStartMarker);
    AppendField(text, WriteNumber(key));
    AppendField(text, WriteNumber(version));
    for (const ListEntry& entry : entries) {
        AppendField(text, entry.name);
        AppendField(text, WriteNumber(entry.score));
    }
    text += kListEndMarker;
    return text;
}

} // namespace net
