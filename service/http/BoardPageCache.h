#pragma once

#include "service/storage/StoreRecords.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// The board as served, in both forms, made together once per board change.
struct RenderedPage {
    std::vector<TrackedRow> rows; // the board it shows
    std::string html;             // see RenderBoardPage
    std::string etag;             // a strong validator of `html`, quotes included
    std::string json;             // see WriteBoardJson
    std::string jsonEtag;         // the same of `json`
};

// True when an If-None-Match field names `etag` (or is "*"): the client's copy is current.
bool MatchesEtag(std::string_view ifNoneMatch, std::string_view etag);

// The board page and /board.json, rendered once per board change and served from memory. Changes made beside
// the service (the moderation commands) show once the board is read again, which one request
// a second at most asks for; meanwhile the page last rendered is served. Safe to call from
// several threads.
class BoardPageCache {
public:
    using Clock = std::chrono::steady_clock;

    explicit BoardPageCache(std::string motd, Clock::duration recheck = std::chrono::seconds(1));

    // The page to serve at `now`. `read` is set when the caller is to read the board and hand it
    // to Update: then the page returned is the one before (nothing when there is none yet).
    std::shared_ptr<const RenderedPage> Current(Clock::time_point now, bool& read);

    // Takes the board as read at `now`; renders the page again only when it changed. A read
    // that failed (nothing) keeps the page as it was.
    std::shared_ptr<const RenderedPage> Update(const std::optional<std::vector<TrackedRow>>& rows,
                                               Clock::time_point now);

private:
    const std::string motd_;
    const Clock::duration recheck_;
    std::mutex mutex_;
    std::shared_ptr<const RenderedPage> page_;
    Clock::time_point readAt_{};
    bool reading_ = false;
};

} // namespace service
