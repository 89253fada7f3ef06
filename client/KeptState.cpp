/*
 * Turns the kept state into a short text of named lines and back. Encoding writes only the current
 * form, while decoding picks between two forms by their header line. The readers share one view of
 * the text and consume it from the front, so the lines must come in exactly the order they are
 * written. A line that is missing, misplaced or malformed yields nothing at all, never a partly
 * filled state.
 */
#include "client/KeptState.h"

#include "net/Requests.h"
#include "net/WholeNumber.h"
#include "scores/HighscoreTable.h"

namespace client {
namespace {

// Still read but no longer written. Changing either header makes files that already carry it
// undecodable, and the launcher then begins as on a first start.
constexpr std::string_view kFirstHeader = "VariziRurodaza upload state 1";
constexpr std::string_view kHeader = "VariziRurodaza upload state 2";

// "name value\n" at the front of `text`: the value, with `text` moved past the line.
std::optional<std::string_view> TakeLine(std::string_view& text, std::string_view name) {
    const std::size_t end = text.find('\n');
    // A match leaves the newline beyond the space, so the length below cannot wrap around: for
    // "key 42\n" the newline is at 6 and the value is the 2 characters from 4. On failure the text
    // stays unmoved.
    if (end == std::string_view::npos || text.substr(0, name.size()) != name || text.size() <= name.size() ||
        text[name.size()] != ' ') {
        return std::nullopt;
    }
    const std::string_view value = text.substr(name.size() + 1, end - name.size() - 1);
    text.remove_prefix(end + 1);
    return value;
}

bool TakeHeader(std::string_view& text, std::string_view header) {
    // The newline must follow directly, so a header that merely begins with this one does not
    // match.
    if (text.size() <= header.size() || text.substr(0, header.size()) != header || text[header.size()] != '\n') {
        return false;
    }
    text.remove_prefix(header.size() + 1);
    return true;
}

std::string_view UploadWord(ButtonState buttons) {
    switch (buttons) {
    case ButtonState::UploadPending:
        return "pending";
    case ButtonState::UploadRefused:
        return "refused";
    case ButtonState::DownloadReady:
        break;
    }
    return "none";
}

// Compares against UploadWord, so both directions share one set of words. A new ButtonState has to
// join this list too, or its saved word will not be read back.
std::optional<ButtonState> ButtonsOf(std::string_view word) {
    for (const ButtonState buttons :
         {ButtonState::DownloadReady, ButtonState::UploadPending, ButtonState::UploadRefused}) {
        if (word == UploadWord(buttons)) {
            return buttons;
        }
    }
    return std::nullopt;
}

// Key and issue time, the lines both forms begin with.
bool TakeKey(std::string_view& text, KeptState& state) {
    const auto key = TakeLine(text, "key");
    const auto issued = TakeLine(text, "issued");
    const auto keyValue = key ? net::ParseWholeNumber<std::int32_t>(*key) : std::nullopt;
    const auto issuedValue = issued ? net::ParseWholeNumber<std::int64_t>(*issued) : std::nullopt;
    // The state is touched only once both numbers have parsed.
    if (!keyValue || !issuedValue) {
        return false;
    }
    state.UploadKey = *keyValue;
    state.keyIssued = *issuedValue;
    return true;
}

// This form has no list, so exchanged stays unset; LoadKeptState fills it from "data" when nothing
// is pending.
std::optional<KeptState> DecodeFirstForm(std::string_view text) {
    KeptState state;
    const auto pending = TakeKey(text, state) ? TakeLine(text, "pending") : std::nullopt;
    if (!pending || !text.empty() || (*pending != "0" && *pending != "1")) {
        return std::nullopt;
    }
    state.buttons = *pending == "1" ? ButtonState::UploadPending : ButtonState::DownloadReady;
    return state;
}

std::optional<KeptState> DecodeCurrentForm(std::string_view text) {
    KeptState state;
    const auto upload = TakeKey(text, state) ? TakeLine(text, "upload") : std::nullopt;
    const auto buttons = upload ? ButtonsOf(*upload) : std::nullopt;
    if (!buttons) {
        return std::nullopt;
    }
    state.buttons = *buttons;
    // The list is optional, matching EncodeKeptState, which leaves the line out when there is
    // none.
    if (text.empty()) {
        return state;
    }
    const auto exchanged = TakeLine(text, "exchanged");
    auto rows = exchanged ? net::ParseUploadScoreList(*exchanged) : std::nullopt;
    // A list must fill the whole table and be the last line; a shorter one or trailing text
    // rejects the entire state.
    if (!rows || rows->size() != scores::kHighscoreEntryCount || !text.empty()) {
        return std::nullopt;
    }
    state.exchanged = std::move(*rows);
    return state;
}

} // namespace

// Every line ends in a newline, the last included, because TakeLine refuses one without it. Key 42
// issued at 1000 with an upload pending gives "key 42", "issued 1000" and "upload pending" below
// the header.
std::string EncodeKeptState(const KeptState& state) {
    std::string text(kHeader);
    text += "\nkey " + std::to_string(state.UploadKey);
    text += "\nissued " + std::to_string(state.keyIssued);
    text += "\nupload ";
    text += UploadWord(state.buttons);
    text += '\n';
    if (state.exchanged) {
        text += "exchanged " + net::ScoreListText(*state.exchanged) + '\n';
    }
    return text;
}

std::optional<KeptState> DecodeKeptState(std::string_view text) {
    if (TakeHeader(text, kHeader)) {
        return DecodeCurrentForm(text);
    }
    // A failed TakeHeader leaves the text whole, so this second try still starts at its beginning.
    if (TakeHeader(text, kFirstHeader)) {
        return DecodeFirstForm(text);
    }
    return std::nullopt;
}

} // namespace client
