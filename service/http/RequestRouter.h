#pragma once

#include "service/ServiceSettings.h"
#include "service/board/Highscores.h"
#include "service/board/KeyGenerator.h"
#include "service/http/BoardPageCache.h"
#include "service/http/HttpMessage.h"
#include "service/http/RateLimiter.h"
#include "service/http/RequestTarget.h"
#include "service/http/RouteObserver.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace service {

struct RouterClocks {
    std::function<UnixTime()> wall;                            // key times and save records
    std::function<RateLimiter::Clock::time_point()> monotonic; // rate limits, the page's freshness
};

RouterClocks SystemClocks();

// Turns one request into its answer: the directory document, the highscore script (download
// and save), the public board page and the board as JSON (/board.json). Safe to call from several threads.
class RequestRouter {
public:
    // `publicPort` is the port written into the directory document.
    RequestRouter(const ServiceSettings& settings, std::uint16_t publicPort, Highscores& board, KeySource keys,
                  RouterClocks clocks = SystemClocks());

    // Answers through `reply`: at once, or for what needs the database once its transaction
    // committed (then on a storage thread).
    void Route(const HttpRequest& request, Reply reply);

    // The same, waiting for the answer.
    HttpResponse Handle(const HttpRequest& request);

    const std::string& ScriptRoute() const { return scriptRoute_; }

    // `observer` hears of every answer from now on; set before the first request, and
    // outliving the router.
    void Observe(RouteObserver* observer) { observer_ = observer; }

    // The per-address limits: callers each tracks now, and callers it forgot to make room.
    struct LimiterState {
        const char* name;
        std::size_t tracked;
        std::uint64_t evicted;
    };
    std::vector<LimiterState> Limiters() const;

private:
    void Script(const HttpRequest& request, const RequestTarget& target, const std::string& who, ObservedReply reply);
    void Download(const std::string& client, const std::string& who, ObservedReply reply);
    void Save(const RequestTarget& target, const std::string& client, const std::string& who, ObservedReply reply);
    // The board page, or with `json` /board.json: from the same cache, under the same limit.
    void Page(const HttpRequest& request, bool json, const std::string& who, ObservedReply reply);
    std::string ListText(std::int32_t key, const std::shared_ptr<const BoardVersion>& board);

    ServiceSettings settings_;
    std::string directory_;
    std::string scriptRoute_;
    Highscores& board_;
    KeySource keys_;
    RouterClocks clocks_;
    RouteObserver* observer_ = nullptr;
    RateLimiter savesPerAddress_;
    RateLimiter downloadsPerAddress_;
    RateLimiter pagesPerAddress_;
    RateLimiter directoriesPerAddress_;
    BoardPageCache page_;
    // The launcher's list text after the key, made once per board version.
    std::mutex listMutex_;
    std::shared_ptr<const BoardVersion> listBoard_;
    std::shared_ptr<const std::string> listTail_;
};

} // namespace service
