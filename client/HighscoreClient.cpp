// The client's own files and the game: start-up, the kept state and Play.
#include "client/HighscoreClient.h"

#include "client/StatusLines.h"
#include "client/UnsentRows.h"
#include "net/Requests.h"
#include "scores/HighscoreFile.h"
#include "scores/HighscoreFileCodec.h"

#include <utility>

namespace client {
namespace {

constexpr int kUnsentNames = 100;

std::string UnsentName(int n) {
    std::string name = std::string(scores::kHighscoreFileName) + ".unsent";
    return n == 1 ? name : name + "." + std::to_string(n);
}

} // namespace

HighscoreClient::HighscoreClient(LauncherSettings settings, ClientServices services, ClientDisplay display)
    : settings_(std::move(settings)), services_(std::move(services)), display_(std::move(display)) {}

void HighscoreClient::ShowStatus(std::string_view text) {
    if (display_.status) {
        display_.status(text);
    }
}

void HighscoreClient::ShowMotd(std::string_view text) {
    if (display_.motd) {
        display_.motd(text);
    }
}

void HighscoreClient::ReadHighscoreFile() {
    const auto bytes = services_.readFile(scores::kHighscoreFileName, scores::kHighscoreFileSize);
    state_.HighscoreTable = bytes ? scores::DecodeHighscoreTable(*bytes) : scores::DefaultHighscoreTable();
}

bool HighscoreClient::WriteHighscoreFile() {
    return services_.writeFile(scores::kHighscoreFileName, scores::EncodeHighscoreTable(state_.HighscoreTable));
}

void HighscoreClient::LoadKeptState() {
    const auto bytes = services_.readFile(kKeptStateFileName, kLongestKeptState + 1);
    std::optional<KeptState> kept;
    if (bytes && bytes->size() <= kLongestKeptState) {
        kept = DecodeKeptState(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    if (!kept) {
        // A first start (or a file that is not ours): the board has seen nothing of "data" yet
        // but the table every folder starts from.
        kept = KeptState{};
        kept->exchanged = net::ListRows(scores::DefaultHighscoreTable());
    } else if (!kept->exchanged && kept->buttons == ButtonState::DownloadReady) {
        // The first form kept no list; with nothing pending, "data" is what the launcher left.
        kept->exchanged = net::ListRows(state_.HighscoreTable);
    }
    state_.Kept = std::move(*kept);
}

void HighscoreClient::SaveKeptState() {
    // A folder that takes no new file only costs the launcher its memory across a restart.
    const std::string text = EncodeKeptState(state_.Kept);
    services_.writeFile(kKeptStateFileName, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

ButtonState HighscoreClient::MoveTo(ButtonState next) {
    if (next != state_.Kept.buttons) {
        state_.Kept.buttons = next;
        SaveKeptState();
    }
    return next;
}

bool HighscoreClient::NoticeGameWithoutLauncher() {
    const KeptState& kept = state_.Kept;
    if (kept.buttons != ButtonState::DownloadReady || !kept.exchanged ||
        SameScores(state_.HighscoreTable, *kept.exchanged)) {
        return false;
    }
    ShowStatus(status::kNewHighscore);
    MoveTo(ButtonState::UploadPending);
    return true;
}

ButtonState HighscoreClient::Start() {
    ReadHighscoreFile();
    LoadKeptState();
    if (!NoticeGameWithoutLauncher() && state_.Kept.buttons != ButtonState::DownloadReady) {
        // A new highscore the player quit without uploading: Download would overwrite it.
        ShowStatus(status::kNewHighscore);
    }
    return state_.Kept.buttons;
}

ButtonState HighscoreClient::Play() {
    // Saved before the game, so that a launcher that does not see the game end still knows at
    // its next start what "data" held before it (a file of the first form gets its list here).
    SaveKeptState();
    services_.runGame();
    ShowStatus(status::kNoHighscore);
    state_.HighscoreSnapshot = state_.HighscoreTable;
    ReadHighscoreFile();
    if (scores::SameScores(state_.HighscoreSnapshot, state_.HighscoreTable)) {
        return state_.Kept.buttons;
    }
    ShowStatus(status::kNewHighscore);
    // A refused upload keeps Download on offer: the new scores wait with the others.
    return MoveTo(state_.Kept.buttons == ButtonState::DownloadReady ? ButtonState::UploadPending : state_.Kept.buttons);
}

bool HighscoreClient::KeepUnsentList() {
    const scores::HighscoreFileBytes bytes = scores::EncodeHighscoreTable(state_.HighscoreTable);
    for (int n = 1; n <= kUnsentNames; ++n) {
        const std::string name = UnsentName(n);
        if (!services_.exists(name)) {
            return services_.writeFile(name, bytes);
        }
    }
    return false;
}

} // namespace client
