// Download: the online list into "data", with the key it was handed out with.
#include "client/HighscoreClient.h"

#include "client/StatusLines.h"
#include "net/NumberText.h"
#include "net/Requests.h"

namespace client {

ButtonState HighscoreClient::Download() {
    // Not offered while scores wait for their upload: the list would overwrite them.
    if (state_.Kept.buttons == ButtonState::UploadPending) {
        return state_.Kept.buttons;
    }
    // The game may have been played on its own since the launcher last looked.
    ReadHighscoreFile();
    if (NoticeGameWithoutLauncher()) {
        return state_.Kept.buttons;
    }
    if (state_.Kept.buttons == ButtonState::UploadRefused && !KeepUnsentList()) {
        ShowStatus(status::kUnsentNotKept);
        return state_.Kept.buttons;
    }

    state_.ServerPath.clear();
    FetchServerDirectory();
    ListFetch fetched = FetchList();
    switch (fetched.outcome) {
    case ListFetch::Outcome::NoAnswer:
        return state_.Kept.buttons;
    case ListFetch::Outcome::NoList:
        ShowStatus(status::kNoData);
        return state_.Kept.buttons;
    case ListFetch::Outcome::OtherVersion:
        // Its key is not taken: it goes with a list this launcher did not keep.
        ShowStatus(std::string(status::kNewVersion) + settings_.gameDownloadPage);
        return state_.Kept.buttons;
    case ListFetch::Outcome::Listed:
        break;
    }

    // A list that cannot be saved is not kept either, nor its key: otherwise the next game would
    // report a highscore nobody made, and its upload would bring the old rows of "data" along.
    const scores::HighscoreTable previous = state_.HighscoreTable;
    state_.HighscoreTable = fetched.list.entries;
    if (!WriteHighscoreFile()) {
        state_.HighscoreTable = previous;
        ShowStatus(status::kSaveFailed);
        return state_.Kept.buttons;
    }
    state_.Kept =
        KeptState{fetched.list.key, services_.now(), ButtonState::DownloadReady, net::ListRows(state_.HighscoreTable)};
    SaveKeptState();
    ShowStatus(std::string(status::kDownloaded) +
               net::WriteNumber(state_.HighscoreTable[scores::kTopEntryIndex].Score));
    return state_.Kept.buttons;
}

} // namespace client
