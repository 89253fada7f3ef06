/*
 * Answers HTTP requests for the directory document, the script's get and save actions, the board
 * page and its JSON. Route checks the target and method, picks the path and hands the reply on to
 * Script or Page; answers that need the board are sent from callbacks, perhaps after Route has
 * returned. These callbacks hold this, so the router has to outlive the board calls still pending.
 * The limiters are asked per client address before the board is, and the list's tail and the page
 * are kept between requests to spare repeated work.
 */
#include "service/http/RequestRouter.h"

#include "net/HighscoreList.h"
#include "net/NumberText.h"
#include "net/Requests.h"
#include "net/ServerDirectory.h"
#include "service/board/SaveAllowance.h"
#include "service/http/ClientAddress.h"
#include "service/http/RequestTarget.h"
#include "service/http/SaveRequest.h"

#include <algorithm>
#include <chrono>
#include <future>

namespace service {
namespace {

constexpr std::string_view kPagePaths[] = {"/", "/index.html"};
constexpr std::string_view kBoardJsonPath = "/board.json";

// Any web page may read the board: it is public, and carries no cookie or credential.
const std::vector<std::pair<std::string, std::string>> kBoardJsonHeaders{
    {"Access-Control-Allow-Origin", "*"},
    {"X-Content-Type-Options", "nosniff"},
    {"Cache-Control", "no-cache"},
};

// A page with nothing to load and nothing to run: its one style sheet is inline.
const std::vector<std::pair<std::string, std::string>> kPageHeaders{
    {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; "
                                "form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-cache"}, // kept, but checked each time: a reload gets 304 while it is current
};

HttpResponse Text(unsigned status, std::string body) {
    return HttpResponse{status, "text/plain", std::move(body) + "\n", {}};
}

HttpResponse NotAllowed(const char* allowed) {
    auto answer = Text(405, std::string("only ") + allowed + " is served here");
    answer.headers.emplace_back("Allow", allowed);
    return answer;
}

HttpResponse TooMany(const char* what) {
    return Text(429, std::string("too many ") + what + ", try again in a minute");
}

// A leading slash in the setting is optional, but nothing is put before the script's name: "a/"
// and "/a/" both give "/a/" followed by it.
std::string ScriptRouteFor(std::string_view scriptPath) {
    std::string route = "/";
    route += scriptPath.starts_with('/') ? scriptPath.substr(1) : scriptPath;
    route += net::kScriptName;
    return route;
}

// The page, or the board as JSON, or 304 when the client's copy is current.
HttpResponse CachedAnswer(const RenderedPage& page, bool json, const std::string& ifNoneMatch) {
    // The page and its JSON differ in bytes, so each has its own tag. A 304 carries the same
    // headers and tag, but no body.
    const auto& etag = json ? page.jsonEtag : page.etag;
    HttpResponse answer{
        200, json ? "application/json" : "text/html; charset=utf-8", {}, json ? kBoardJsonHeaders : kPageHeaders};
    answer.headers.emplace_back("ETag", etag);
    if (MatchesEtag(ifNoneMatch, etag)) {
        answer.status = 304;
    } else {
        answer.body = json ? page.json : page.html;
    }
    return answer;
}

// A cross-origin script sees a refusal of /board.json too, not a bare network error.
Reply ReadableAnywhere(Reply reply) {
    return [reply = std::move(reply)](HttpResponse response) {
        if (std::ranges::none_of(response.headers,
                                 [](const auto& h) { return h.first == "Access-Control-Allow-Origin"; })) {
            response.headers.emplace_back("Access-Control-Allow-Origin", "*");
        }
        reply(std::move(response));
    };
}

} // namespace

// The board is given wall time, while the limiters and the page cache use the steady clock, which
// does not jump when the system time is set.
RouterClocks SystemClocks() {
    return RouterClocks{
        [] {
            return static_cast<UnixTime>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count());
        },
        [] { return RateLimiter::Clock::now(); },
    };
}

// The directory document is written once here, and Route serves those same bytes each time.
// Directory requests take their rate from the page setting but have buckets of their own, so
// loading pages does not use them up.
RequestRouter::RequestRouter(const ServiceSettings& settings, std::uint16_t publicPort, Highscores& board,
                             KeySource keys, RouterClocks clocks)
    : settings_(settings), directory_(net::FormatServerDirectory(net::ServerDirectory{
                               settings.publicHost, publicPort, settings.scriptPath, settings.motd})),
      scriptRoute_(ScriptRouteFor(settings.scriptPath)), board_(board), keys_(std::move(keys)),
      clocks_(std::move(clocks)), savesPerAddress_(settings.savesPerAddress.perMinute),
      downloadsPerAddress_(settings.downloadsPerAddress.perMinute),
      pagesPerAddress_(settings.pagesPerAddress.perMinute), directoriesPerAddress_(settings.pagesPerAddress.perMinute),
      page_(settings.motd) {}

// Waits for the answer, which may be sent from another thread. The promise is shared because get()
// can return while set_value is still finishing on that thread, and the promise must outlive that.
// A second reply would make set_value throw.
HttpResponse RequestRouter::Handle(const HttpRequest& request) {
    auto promise = std::make_shared<std::promise<HttpResponse>>();
    auto answer = promise->get_future();
    Route(request, [promise](HttpResponse response) { promise->set_value(std::move(response)); });
    return answer.get();
}

// The checks made before the path is looked at take no token: a target that is too long, a wrong
// method or a malformed query is refused without touching a limiter.
void RequestRouter::Route(const HttpRequest& request, Reply plainReply) {
    ObservedReply reply(std::move(plainReply), observer_);
    if (request.rawTarget.size() > kMaxTargetLength) {
        // Of the script's requests only a save carries data that grows.
        if (request.rawTarget.starts_with(scriptRoute_)) {
            reply.route = RouteName::Save;
        }
        return reply(Text(414, "request target too long"));
    }
    if (request.rawTarget.find('\0') != std::string::npos) {
        return reply(Text(400, "the request target holds a zero byte"));
    }
    if (request.method != "GET" && request.method != "HEAD") {
        return reply(NotAllowed("GET, HEAD"));
    }
    const auto target = SplitTarget(request.rawTarget);
    if (!target) {
        return reply(Text(400, "malformed query"));
    }
    // The limiters count by this form of the address, while the board calls get the client's
    // address as it came.
    const std::string who = LimitedAs(request.client);
    if (target->path == net::kDirectoryDocumentPath) {
        reply.route = RouteName::Directory;
        if (!directoriesPerAddress_.Allow(who, clocks_.monotonic())) {
            return reply(TooMany("requests"));
        }
        return reply(HttpResponse{200, "text/plain", directory_, {}});
    }
    if (target->path == scriptRoute_) {
        return Script(request, *target, who, std::move(reply));
    }
    if (std::ranges::find(kPagePaths, target->path) != std::end(kPagePaths)) {
        reply.route = RouteName::Page;
        return Page(request, false, who, std::move(reply));
    }
    if (target->path == kBoardJsonPath) {
        reply.route = RouteName::BoardJson;
        // Wrapped before Page runs, so its 429 and 500 answers get the header as well.
        reply.Through(ReadableAnywhere);
        return Page(request, true, who, std::move(reply));
    }
    reply(Text(404, "not found"));
}

void RequestRouter::Script(const HttpRequest& request, const RequestTarget& target, const std::string& who,
                           ObservedReply reply) {
    reply.route = RouteName::Script;
    // A HEAD would be answered without its body, yet still hand out a key or store a save.
    if (request.method != "GET") {
        return reply(NotAllowed("GET"));
    }
    bool duplicate = false;
    // A missing action and a repeated one both end in the 400 below, so "action=get&action=save"
    // runs neither.
    const auto action = OnlyParameter(target, "action", duplicate);
    if (action && !duplicate && *action == "get") {
        reply.route = RouteName::Download;
        return Download(request.client, who, std::move(reply));
    }
    if (action && !duplicate && *action == "save") {
        reply.route = RouteName::Save;
        return Save(target, request.client, who, std::move(reply));
    }
    reply(Text(400, "action must be get or save"));
}

void RequestRouter::Download(const std::string& client, const std::string& who, ObservedReply reply) {
    if (!downloadsPerAddress_.Allow(who, clocks_.monotonic())) {
        return reply(TooMany("downloads"));
    }
    board_.IssueListAsync(client, clocks_.wall(), keys_,
                          [this, reply = std::move(reply)](std::optional<IssuedList> issued) {
                              if (!issued) {
                                  return reply(Text(500, "the board cannot be read right now"));
                              }
                              reply(HttpResponse{200, "text/plain", ListText(issued->key, issued->board), {}});
                          });
}

std::vector<RequestRouter::LimiterState> RequestRouter::Limiters() const {
    std::vector<LimiterState> states;
    for (const auto& [name, limiter] :
         {std::pair{"saves", &savesPerAddress_}, std::pair{"downloads", &downloadsPerAddress_},
          std::pair{"pages", &pagesPerAddress_}, std::pair{"directories", &directoriesPerAddress_}}) {
        states.push_back(LimiterState{name, limiter->Tracked(), limiter->Evicted()});
    }
    return states;
}

// Joins the issued key to the rest of the list, which is the same for every key until the board
// changes and so is kept between downloads.
std::string RequestRouter::ListText(std::int32_t key, const std::shared_ptr<const BoardVersion>& board) {
    std::shared_ptr<const std::string> tail;
    {
        std::lock_guard lock(listMutex_);
        // Versions are compared by pointer, not by content. listBoard_ keeps its version alive, so
        // a new one cannot turn up at the same address and pass for the old.
        if (listBoard_ != board) {
            // The launcher's list rises: the top score is its last entry.
            std::vector<net::ListEntry> rising(board->entries.rbegin(), board->entries.rend());
            const auto whole = net::FormatHighscoreList(0, net::HighscoreListVersion, rising);
            // Formatted with key 0, the text starts with the marker and "0,"; skipping the marker
            // and 2 characters leaves what follows the key. With key 123 the answer is then the
            // marker, "123," and this tail.
            listTail_ = std::make_shared<const std::string>(whole.substr(net::kListStartMarker.size() + 2));
            listBoard_ = board;
        }
        tail = listTail_;
    }
    std::string text;
    // 12 is room for the longest 32-bit number, the 11 characters of -2147483648, and the comma.
    text.reserve(net::kListStartMarker.size() + 12 + tail->size());
    text += net::kListStartMarker;
    text += net::WriteNumber(key);
    text += ',';
    text += *tail;
    return text;
}

void RequestRouter::Save(const RequestTarget& target, const std::string& client, const std::string& who,
                         ObservedReply reply) {
    // Parsed before the limiter is asked, so a malformed save gets its 400 without using up a
    // token.
    auto parsed = ParseSaveRequest(target);
    if (!parsed.request) {
        return reply(Text(400, "save refused: " + parsed.error));
    }
    const auto now = clocks_.monotonic();
    if (!savesPerAddress_.Allow(who, now)) {
        return reply(TooMany("saves"));
    }
    auto& save = *parsed.request;
    // The key's own limit is charged by the board once the key is known to be live (a guessed
    // key costs its address alone), and counts in the database, for every service sharing it.
    board_.ApplySaveAsync(save.key, std::move(save.entries), client, clocks_.wall(),
                          [this, who, reply = std::move(reply)](SaveOutcome outcome) {
                              switch (outcome.status) {
                              case SaveStatus::Saved:
                                  // A save that added many rows counts as several against its address.
                                  if (const auto charge = SaveCharge(outcome.added.size()); charge > 1) {
                                      // Allow took one token already, so a charge of 3 takes 2
                                      // more here. The bucket may fall below empty, which holds
                                      // back the next saves from this address. The clock is read
                                      // again because the board's answer comes later than the
                                      // request.
                                      savesPerAddress_.Charge(who, charge - 1, clocks_.monotonic());
                                  }
                                  return reply(
                                      Text(200, "saved, " + std::to_string(outcome.added.size()) + " new entries"));
                              case SaveStatus::UnknownKey:
                                  return reply(Text(403, "save refused: unknown or expired key"));
                              case SaveStatus::Refused:
                                  return reply(TooMany("saves"));
                              case SaveStatus::Failed:
                                  break;
                              }
                              reply(Text(500, "the save could not be stored"));
                          });
}

void RequestRouter::Page(const HttpRequest& request, bool json, const std::string& who, ObservedReply reply) {
    const auto now = clocks_.monotonic();
    // The page and its JSON draw on one allowance: both are the same board.
    if (!pagesPerAddress_.Allow(who, now)) {
        return reply(TooMany("requests"));
    }
    bool read = false;
    // Current sets read when this caller has to fetch the board; otherwise it returns a page fit
    // to send.
    const auto current = page_.Current(now, read);
    if (!read) {
        return reply(CachedAnswer(*current, json, request.ifNoneMatch));
    }
    // The client's tag is copied, since request is a reference and may be gone when the callback
    // runs. now stays the time of the request, not of the read.
    board_.TrackedBoardAsync([this, now, json, ifNoneMatch = request.ifNoneMatch,
                              reply = std::move(reply)](std::optional<std::vector<TrackedRow>> board) {
        // Update also gets the empty result of a failed read; the 500 is sent only when it has no
        // page to return.
        const auto page = page_.Update(board, now);
        if (!page) {
            return reply(Text(500, "the board cannot be read right now"));
        }
        reply(CachedAnswer(*page, json, ifNoneMatch));
    });
}

} // namespace service
