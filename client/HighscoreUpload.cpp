// Upload: "data" to the highscore script under the key, and what to do when it is refused.
#include "client/HighscoreClient.h"

#include "client/StatusLines.h"
#include "client/UnsentRows.h"
#include "net/HttpStatus.h"
#include "net/Requests.h"

namespace client {
namespace {

constexpr int kKeyRefused = 403; // the service no longer knows the key, or never did
constexpr int kMalformed = 400;  // the service will not take this list, whatever the key

} // namespace

ButtonState HighscoreClient::Upload() {
    if (state_.Kept.buttons == ButtonState::DownloadReady) {
        return state_.Kept.buttons;
    }
    ReadHighscoreFile();
    state_.ServerPath.clear();
    FetchServerDirectory();
    return Answered(SendUpload(), true);
}

ButtonState HighscoreClient::Answered(const UploadAnswer& answer, bool mayRebase) {
    switch (answer.outcome) {
    case UploadAnswer::Outcome::Uploaded:
        return Uploaded();
    case UploadAnswer::Outcome::NotDone:
        return state_.Kept.buttons;
    case UploadAnswer::Outcome::Refused:
        break;
    }
    // Without the list last exchanged (a state kept by an older launcher) the unsent rows are not
    // known: rather than guess, the refusal stands and Download is offered.
    if (mayRebase && answer.code == kKeyRefused && state_.Kept.exchanged) {
        return RebaseOntoFreshKey();
    }
    const bool lasting = answer.code == kKeyRefused || answer.code == kMalformed;
    return Refused(lasting ? ButtonState::UploadRefused : state_.Kept.buttons, answer.code);
}

HighscoreClient::UploadAnswer HighscoreClient::SendUpload() {
    const std::string target = net::UploadTarget(state_.ServerPath, state_.Kept.UploadKey, state_.HighscoreTable);
    const auto reply =
        ExchangeWithServer(state_.ServerEndpoint.host, state_.ServerEndpoint.port, target, net::kUploadBlockSize);
    if (!reply) {
        return {};
    }
    // Scores that did not all go out, or a server that hung up on them unanswered, are not
    // uploaded.
    if (!reply->sentWhole || (reply->reset && reply->text.empty())) {
        ShowStatus(status::kSendFailed);
        return {};
    }
    // The time-out line stays; the upload is still to be done.
    if (reply->timedOut) {
        return {};
    }
    // A server that says no, or sends us elsewhere, has not taken the scores. Any other answer,
    // a bare text or none at all, counts as taken.
    if (const auto code = net::HttpStatusCode(reply->text); code && net::IsRefusal(*code)) {
        return {UploadAnswer::Outcome::Refused, *code};
    }
    return {UploadAnswer::Outcome::Uploaded, 0};
}

ButtonState HighscoreClient::RebaseOntoFreshKey() {
    const std::vector<scores::HighscoreEntry> unsent = UnsentRows(state_.HighscoreTable, *state_.Kept.exchanged);
    ListFetch fetched = FetchList();
    if (fetched.outcome == ListFetch::Outcome::NoAnswer) {
        return state_.Kept.buttons;
    }
    if (fetched.outcome != ListFetch::Outcome::Listed) {
        return Refused(state_.Kept.buttons, kKeyRefused);
    }

    // The fresh list with the player's rows on it goes to "data" and the fresh key with its list
    // to the state before it is sent: an upload that gets no answer is then retried as a plain
    // upload of "data" under that key, which the service takes as a repeat.
    const scores::HighscoreTable previous = state_.HighscoreTable;
    state_.HighscoreTable = RebaseOnto(fetched.list.entries, unsent);
    if (!WriteHighscoreFile()) {
        state_.HighscoreTable = previous;
        ShowStatus(status::kUploadSaveFailed);
        return state_.Kept.buttons;
    }
    state_.Kept =
        KeptState{fetched.list.key, services_.now(), state_.Kept.buttons, net::ListRows(fetched.list.entries)};
    SaveKeptState();
    // Once: a fresh key refused again is a refusal that lasts.
    return Answered(SendUpload(), false);
}

ButtonState HighscoreClient::Refused(ButtonState next, int code) {
    ShowStatus(std::string(status::kUploadRefused) + std::to_string(code) + ")");
    return MoveTo(next);
}

ButtonState HighscoreClient::Uploaded() {
    ShowStatus(status::kUploaded);
    // What was sent is now what the board has seen of "data".
    state_.Kept.exchanged = net::ListRows(state_.HighscoreTable);
    state_.Kept.buttons = ButtonState::DownloadReady;
    SaveKeptState();
    return state_.Kept.buttons;
}

} // namespace client
