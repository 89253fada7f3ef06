#pragma once

#include "client/ButtonState.h"
#include "client/ClientServices.h"
#include "client/KeptState.h"
#include "client/LauncherSettings.h"
#include "net/HighscoreList.h"
#include "scores/HighscoreTable.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace client {

// The highscore server's address as the directory names it: host, and a port whose low 16 bits
// are the TCP port.
struct Endpoint {
    std::string host;
    std::int32_t port = 0;
};

// What the client holds between operations, under the names the launcher has always used.
struct ClientState {
    std::string ServerPath;
    Endpoint ServerEndpoint;
    std::string WorkBuffer; // the last request composed, or the last message of the day
    scores::HighscoreTable HighscoreTable = scores::DefaultHighscoreTable();
    scores::HighscoreTable HighscoreSnapshot{}; // the table as it stood when the last game started
    KeptState Kept;                             // the key, the buttons and the list last exchanged
};

// The launcher's whole flow without a window: the directory, the download, the game, the upload
// and the state kept across runs. Each operation runs to its end, shows its progress through the
// display as it goes and returns the buttons' next state.
class HighscoreClient {
public:
    HighscoreClient(LauncherSettings settings, ClientServices services, ClientDisplay display);

    // Reads "data" and the kept state. A pending upload is offered again, and so is a "data" whose
    // scores differ from what the launcher last left there (a game played without it).
    ButtonState Start();
    // Starts the game, waits for it and looks for a changed score.
    ButtonState Play();
    // Replaces "data" by the online list. A "data" a game changed meanwhile is offered for upload
    // instead; after a lasting refusal "data" is first kept aside in "data.unsent".
    ButtonState Download();
    // Sends "data" under the key; a key the service no longer knows is replaced by a fresh one.
    ButtonState Upload();

    const ClientState& State() const { return state_; }

private:
    struct Reply {
        std::string text;
        bool sentWhole = false;
        bool timedOut = false; // the server did not finish its answer in time
        bool reset = false;    // the server aborted the connection
    };
    // What a list request brought: a list of this game's version and its key only with Listed.
    struct ListFetch {
        enum class Outcome { NoAnswer, NoList, OtherVersion, Listed } outcome = Outcome::NoAnswer;
        net::DownloadedList list;
    };
    // What the highscore script made of an upload.
    struct UploadAnswer {
        enum class Outcome { Uploaded, NotDone, Refused } outcome = Outcome::NotDone;
        int code = 0; // the refusal's HTTP status code
    };

    void ShowStatus(std::string_view text);
    void ShowMotd(std::string_view text);

    void ReadHighscoreFile();
    bool WriteHighscoreFile();
    void LoadKeptState();
    void SaveKeptState();
    // Moves to UploadPending when "data" holds scores other than those the launcher last left
    // there: a game played without it.
    bool NoticeGameWithoutLauncher();
    // Saves "data" as read to the first free "data.unsent" name before a Download replaces it.
    bool KeepUnsentList();

    // One request to the server; nothing on failure, which the status line already shows. A
    // target that would break the request line or overflow its block is refused unsent.
    std::optional<Reply> ExchangeWithServer(const std::string& host, std::int32_t port, const std::string& target,
                                            std::size_t blockSize);
    void FetchServerDirectory();
    // The list request to the server the directory named. The status line shows a failed
    // exchange or a reply cut short; the caller words the rest.
    ListFetch FetchList();

    UploadAnswer SendUpload();
    // The buttons after an answer; a refused key is replaced once when `mayRebase`.
    ButtonState Answered(const UploadAnswer& answer, bool mayRebase);
    // After a refusal of the key: the player's unsent rows put onto a fresh list under a fresh
    // key, saved as "data", then uploaded once.
    ButtonState RebaseOntoFreshKey();
    ButtonState Refused(ButtonState next, int code);
    ButtonState Uploaded();
    ButtonState MoveTo(ButtonState next);

    LauncherSettings settings_;
    ClientServices services_;
    ClientDisplay display_;
    ClientState state_;
};

} // namespace client
