/*
 * Turns a board into JSON text and back. The writer numbers rows by their order. The reader checks
 * the document's shape and row count, has ReadRow check the fields of each row against its
 * position, then compares its score with the row before. The first problem ends the read and
 * returns the error text without rows, so a caller gets a whole board or a message.
 */
#include "service/board/BoardJson.h"

#include "service/board/BoardMerge.h"
#include "service/board/NameText.h"
#include "service/board/TimeText.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace service {
namespace {

using Json = nlohmann::ordered_json; // rank first: the order a person reads a row in

// Counted after NameFromText has made bytes of the text: U+00E9 takes two bytes in UTF-8 but
// counts as one here.
constexpr std::size_t kMaxNameBytes = 3;

// `index` counts from 0 and the message from 1, so index 0 is reported as row 1.
std::string RowError(std::size_t index, const std::string& what) {
    return "row " + std::to_string(index + 1) + " of \"board\": " + what;
}

// The row's fields, or why not.
std::string ReadRow(const Json& row, std::size_t index, TrackedRow& out) {
    if (!row.is_object()) {
        return RowError(index, "not an object");
    }
    const auto rank = row.find("rank");
    // The rank must match the position, which catches a dropped, repeated or moved row: ranks 1, 3
    // fail at index 1, where 2 is due.
    if (rank == row.end() || !rank->is_number_integer() || rank->get<std::int64_t>() != std::int64_t(index) + 1) {
        return RowError(index, "\"rank\" must be " + std::to_string(index + 1) + ", rows best first");
    }
    const auto name = row.find("name");
    const auto bytes =
        name != row.end() && name->is_string() ? NameFromText(name->get_ref<const std::string&>()) : std::nullopt;
    if (!bytes) {
        return RowError(index, "\"name\" must be text of characters U+0000 to U+00FF, one a byte");
    }
    // The explicit length 2 keeps the zero byte in the set; taken from the literal alone, the view
    // would end after the comma.
    if (bytes->size() > kMaxNameBytes || bytes->find_first_of(std::string_view(",\0", 2)) != std::string::npos) {
        return RowError(index, "\"name\" must hold at most 3 bytes, no comma and no zero byte");
    }
    const auto score = row.find("score");
    // The unsigned test covers values beyond int64: 18446744073709551615 read as signed becomes -1
    // and would pass both bounds.
    if (score == row.end() || !score->is_number_integer() ||
        score->get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
        score->get<std::int64_t>() > std::numeric_limits<std::int32_t>::max() ||
        (score->is_number_unsigned() && score->get<std::uint64_t>() > std::numeric_limits<std::int32_t>::max())) {
        return RowError(index, "\"score\" must be a whole number from -2147483648 to 2147483647");
    }
    UnixTime time = 0;
    const auto when = row.find("time");
    // A missing or null time leaves 0, which WriteBoardJson writes as null again.
    if (when != row.end() && !when->is_null()) {
        const auto parsed = when->is_string() ? ParseTimeText(when->get_ref<const std::string&>()) : std::nullopt;
        // Only the form TimeText writes: a time that reads back the same.
        if (!parsed || *parsed <= 0 || TimeText(*parsed) != when->get_ref<const std::string&>()) {
            return RowError(index, "\"time\" must be null or a UTC time after 1970 as 2026-12-17T09:30:00Z");
        }
        time = *parsed;
    }
    out.entry = net::ListEntry{*bytes, static_cast<std::int32_t>(score->get<std::int64_t>())};
    out.origin.time = time;
    return {};
}

} // namespace

std::string WriteBoardJson(std::span<const TrackedRow> bestFirst) {
    Json rows = Json::array();
    std::size_t rank = 0;
    for (const auto& row : bestFirst) {
        rows.push_back(Json{{"rank", ++rank},
                            {"name", NameAsText(row.entry.name)},
                            {"score", row.entry.score},
                            {"time", row.origin.time != 0 ? Json(TimeText(row.origin.time)) : Json(nullptr)}});
    }
    return Json{{"board", std::move(rows)}}.dump() + "\n";
}

BoardJsonRead ReadBoardJson(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value to test instead of a
    // throw.
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        return {{}, "not JSON: import reads what export --format json writes (a CSV export is not read back)"};
    }
    const auto board = document.is_object() ? document.find("board") : document.end();
    if (board == document.end() || !board->is_array()) {
        return {{}, "no \"board\" list: not a board export (export --what board --format json)"};
    }
    if (board->empty() || board->size() > kBoardSize) {
        return {{}, "\"board\" must hold 1 to " + std::to_string(kBoardSize) + " rows"};
    }
    BoardJsonRead read;
    for (std::size_t i = 0; i < board->size(); ++i) {
        TrackedRow row;
        if (auto error = ReadRow((*board)[i], i, row); !error.empty()) {
            return {{}, std::move(error)};
        }
        // Equal scores may follow each other: 500, 500, 400 is accepted, 400, 500 is not.
        if (!read.rows.empty() && row.entry.score > read.rows.back().entry.score) {
            return {{}, RowError(i, "\"score\" is above the row before: rows go best first")};
        }
        read.rows.push_back(std::move(row));
    }
    return read;
}

} // namespace service
