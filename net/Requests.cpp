/*
 * Builds the GET requests for the server directory, the highscore download and the upload, and
 * reads an upload's score list back. For an upload the table becomes rows, the rows become one
 * comma-separated text with escaped names, and that text ends the request's target. Reading splits
 * at the commas before it decodes the names, so an escaped comma stays inside its name.
 */
#include "net/Requests.h"

#include "net/NumberText.h"
#include "net/PercentEncoding.h"
#include "net/ServerDirectory.h"
#include "net/WholeNumber.h"

#include <algorithm>
#include <utility>

namespace net {

namespace {

// Splits on every comma; "" gives one empty field.
std::vector<std::string_view> SplitFields(std::string_view text) {
    // The fields are views into the caller's text and are valid only as long as it is.
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t comma = text.find(',');
        // Without a comma the count is npos and substr takes all that is left, so "a,b," gives
        // three fields, the last one empty.
        fields.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) {
            return fields;
        }
        text.remove_prefix(comma + 1);
    }
}

} // namespace

// The target is inserted as it stands, so blanks and line breaks in it would change the request
// line; IsSafeRequestTarget tests for them.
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
    // Path and script name are joined with nothing between them.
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
    // A request of exactly the block size is accepted and gets no zero bytes; a longer one is
    // refused, not cut.
    if (request.size() > blockSize) {
        return std::nullopt;
    }
    std::string block(request);
    block.resize(blockSize, '\0');
    return block;
}

std::string UploadName(const scores::HighscoreEntry& entry) {
    std::string name = scores::EntryName(entry);
    // FormatHighscoreList writes names without escaping, so a comma would split one into two
    // fields. "A,B" becomes "A.B", with its length kept.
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
        // True only for the first entry, since even one with an empty name leaves a comma and a
        // number behind.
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

// Goes through all pairs before choosing a fault, so the order of the tests below decides and not
// the position in the text: a bad escape in entry 0 and a bad score in entry 1 are reported as the
// bad score.
ScoreListParse ReadUploadScoreList(std::string_view text, std::optional<std::size_t> count) {
    const std::vector<std::string_view> fields = SplitFields(text);
    std::optional<std::size_t> badScore;
    std::optional<std::size_t> badEscape;
    ScoreListParse parse;
    parse.entries.reserve((fields.size() + 1) / 2);
    for (std::size_t at = 0; at < fields.size(); at += 2) {
        const std::size_t entry = at / 2;
        std::optional<std::string> name = PercentDecode(fields[at]);
        const auto score = at + 1 < fields.size() ? ParseWholeNumber<std::int32_t>(fields[at + 1]) : std::nullopt;
        if (!name && !badEscape) {
            badEscape = entry;
        }
        // A name with no field after it is not a bad score; the count test catches it.
        if (at + 1 < fields.size() && !score && !badScore) {
            badScore = entry;
        }
        if (name && score) {
            parse.entries.push_back(ListEntry{std::move(*name), *score});
        }
    }
    // Empty text splits into one empty field, so it is a wrong count even when `count` is 0.
    const bool wrongCount = count ? fields.size() != 2 * *count : fields.size() % 2 != 0;
    if (badScore) {
        parse.fault = ScoreListFault{ScoreListFault::Kind::BadScore, *badScore};
    } else if (wrongCount) {
        parse.fault = ScoreListFault{ScoreListFault::Kind::WrongCount, 0};
    } else if (badEscape) {
        parse.fault = ScoreListFault{ScoreListFault::Kind::BadEscape, *badEscape};
    }
    // On a fault the pairs that could be read are dropped, so no partial list gets out.
    if (parse.fault) {
        parse.entries.clear();
    }
    return parse;
}

std::optional<std::vector<ListEntry>> ParseUploadScoreList(std::string_view text) {
    ScoreListParse parse = ReadUploadScoreList(text, std::nullopt);
    if (parse.fault) {
        return std::nullopt;
    }
    // A member of a local is not moved on return by itself; without std::move the list would be
    // copied.
    return std::move(parse.entries);
}

bool IsSafeRequestTarget(std::string_view target) {
    for (const char c : target) {
        // As a signed char, bytes from 0x80 up would be negative and fail the test below; as
        // unsigned they pass. An empty target passes too.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace net
