#include "net/Requests.h"

#include "net/NumberText.h"
#include "net/PercentEncoding.h"
#include "net/ServerDirectory.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace net {

namespace {

// A whole signed 32-bit decimal: optional '-', at least one digit, nothing else, in range.
std::optional<std::int32_t> ReadWholeScore(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    std::int64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// Splits on every comma; "" gives one empty field.
std::vector<std::string_view> SplitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t comma = text.find(',');
        fields.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) {
            return fields;
        }
        text.remove_prefix(comma + 1);
    }
}

} // namespace

std::string MakeGetRequest(std::string_view target) {
    std::string request = "GET ";
    request += target;
    request += " HTTP/1.0\n\n";
    return request;
}

std::string DirectoryRequest() {
    return MakeGetRequest(kDirectoryDocumentPath);
}

std::string DownloadTarget(std::string_view serverPath) {
    std::string target(serverPath);
    target += kScriptName;
    target += "?action=get";
    return target;
}

std::string UploadTarget(std::string_view serverPath, std::int32_t key, const scores::HighscoreTable& table) {
    std::string target(serverPath);
    target += kScriptName;
    target += "?action=save&key=";
    target += WriteNumber(key);
    target += "&scores=";
    target += UploadScoreList(table);
    return target;
}

std::string DownloadRequest(std::string_view serverPath) {
    return MakeGetRequest(DownloadTarget(serverPath));
}

std::string UploadRequest(std::string_view serverPath, std::int32_t key, const scores::HighscoreTable& table) {
    return MakeGetRequest(UploadTarget(serverPath, key, table));
}

std::optional<std::string> PadToBlock(std::string_view request, std::size_t blockSize) {
    if (request.size() > blockSize) {
        return std::nullopt;
    }
    std::string block(request);
    block.resize(blockSize, '\0');
    return block;
}

std::string UploadName(const scores::HighscoreEntry& entry) {
    std::string name = scores::EntryName(entry);
    std::replace(name.begin(), name.end(), ',', '.');
    return name;
}

std::vector<ListEntry> ListRows(const scores::HighscoreTable& table) {
    std::vector<ListEntry> rows;
    rows.reserve(table.size());
    for (const scores::HighscoreEntry& entry : table) {
        rows.push_back(ListEntry{UploadName(entry), entry.Score});
    }
    return rows;
}

std::string ScoreListText(std::span<const ListEntry> entries) {
    std::string text;
    for (const ListEntry& entry : entries) {
        if (!text.empty()) {
            text += ',';
        }
        text += PercentEncode(entry.name);
        text += ',';
        text += WriteNumber(entry.score);
    }
    return text;
}

std::string UploadScoreList(const scores::HighscoreTable& table) {
    return ScoreListText(ListRows(table));
}

std::optional<std::vector<ListEntry>> ParseUploadScoreList(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const std::vector<std::string_view> fields = SplitFields(text);
    if (fields.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<ListEntry> entries;
    entries.reserve(fields.size() / 2);
    for (std::size_t at = 0; at < fields.size(); at += 2) {
        std::optional<std::string> name = PercentDecode(fields[at]);
        const std::optional<std::int32_t> score = ReadWholeScore(fields[at + 1]);
        if (!name || !score) {
            return std::nullopt;
        }
        entries.push_back(ListEntry{std::move(*name), *score});
    }
    return entries;
}

bool IsSafeRequestTarget(std::string_view target) {
    for (const char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace net
