/*
 * Answers each request with a complete HttpResponse and does no network I/O of its own. Handle
 * first refuses what it can judge from the raw request, then compares the path with the directory
 * document, the script route and the page paths, in that order. The script route leads to Download
 * or Save, which ask their rate limiters before they touch Storage. The directory text and the
 * script route are built once in the constructor, so later requests only read them.
 */
#include "service/RequestRouter.h"

#include "net/HighscoreList.h"
#include "net/NumberText.h"
#include "net/ServerDirectory.h"
#include "service/BoardPage.h"
#include "service/RequestTarget.h"
#include "service/SaveRequest.h"

#include <algorithm>
#include <chrono>

namespace service {
namespace {

constexpr std::string_view kPagePaths[] = {"/", "/index.html"};

HttpResponse Text(unsigned status, std::string body)
{
    return HttpResponse{status, "text/plain", std::move(body) + "\n"};
}

// Both spellings of the root folder give one route: "" and "/" become "/highscore2.php", and
// "games/" becomes "/games/highscore2.php". The folder must bring its own trailing slash, since
// the file name is appended directly.
std::string ScriptRouteFor(std::string_view scriptPath)
{
    std::string route = "/";
    route += scriptPath.starts_with('/') ? scriptPath.substr(1) : scriptPath;
    route += "highscore2.php";
    return route;
}

} // namespace

// Two clocks, because key times must mean the same after a restart, while rate limits must not
// jump when the system time is set.
RouterClocks SystemClocks()
{
    return RouterClocks{
        [] {
            return static_cast<UnixTime>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count());
        },
        [] { return RateLimiter::Clock::now(); },
    };
}

// The settings are kept by value but the storage by reference, so the storage must outlive the
// router.
RequestRouter::RequestRouter(const ServiceSettings& settings, std::uint16_t publicPort, Storage& storage,
                             KeySource keys, RouterClocks clocks)
    : settings_(settings),
      directory_(net::FormatServerDirectory(
          net::ServerDirectory{settings.publicHost, publicPort, settings.scriptPath, settings.motd})),
      scriptRoute_(ScriptRouteFor(settings.scriptPath)),
      storage_(storage),
      keys_(std::move(keys)),
      clocks_(std::move(clocks)),
      savesPerKey_(settings.savesPerKey.perMinute),
      savesPerAddress_(settings.savesPerAddress.perMinute),
      downloadsPerAddress_(settings.downloadsPerAddress.perMinute)
{
}

HttpResponse RequestRouter::Handle(const HttpRequest& request)
{
    // The length is checked before SplitTarget, so an oversized target is never parsed.
    if (request.rawTarget.size() > kMaxTargetLength) {
        return Text(414, "request target too long");
    }
    if (request.method != "GET" && request.method != "HEAD") {
        return Text(405, "only GET is served here");
    }
    const auto target = SplitTarget(request.rawTarget);
    if (!target) {
        return Text(400, "malformed query");
    }
    if (target->path == net::kDirectoryDocumentPath) {
        return HttpResponse{200, "text/plain", directory_};
    }
    // OnlyParameter reports a repeated parameter through `duplicate`; "action=get&action=save"
    // therefore runs neither branch and ends in the 400 below.
    if (target->path == scriptRoute_) {
        bool duplicate = false;
        const auto action = OnlyParameter(*target, "action", duplicate);
        if (action && !duplicate && *action == "get") {
            return Download(request.client);
        }
        if (action && !duplicate && *action == "save") {
            return Save(*target, request.client);
        }
        return Text(400, "action must be get or save");
    }
    if (std::ranges::find(kPagePaths, target->path) != std::end(kPagePaths)) {
        return Page();
    }
    return Text(404, "not found");
}

HttpResponse RequestRouter::Download(const std::string& client)
{
    // Asked before IssueList, so a refused download reaches no storage and is issued no key.
    if (!downloadsPerAddress_.Allow(client, clocks_.monotonic())) {
        return Text(429, "too many downloads, try again in a minute");
    }
    auto issued = storage_.IssueList(client, clocks_.wall(), settings_.keyTtlSeconds, keys_);
    if (!issued) {
        return Text(500, "the board cannot be read right now");
    }
    // The launcher's list rises: the top score is its last entry.
    std::ranges::reverse(issued->entries);
    return HttpResponse{200, "text/plain",
                        net::FormatHighscoreList(issued->key, net::HighscoreListVersion, issued->entries)};
}

HttpResponse RequestRouter::Save(const RequestTarget& target, const std::string& client)
{
    auto parsed = ParseSaveRequest(target);
    if (!parsed.request) {
        return Text(400, "save refused: " + parsed.error);
    }
    const auto now = clocks_.monotonic();
    // The address is asked first, and || stops there: a save refused for its address never reaches
    // the key's limiter. Both use the same `now`.
    if (!savesPerAddress_.Allow(client, now) || !savesPerKey_.Allow(net::WriteNumber(parsed.request->key), now)) {
        return Text(429, "too many saves, try again in a minute");
    }
    const auto& save = *parsed.request;
    const auto outcome = storage_.ApplySave(save.key, save.entries, client, clocks_.wall(), settings_.keyTtlSeconds);
    switch (outcome.status) {
    case SaveStatus::Saved:
        return Text(200, "saved, " + std::to_string(outcome.added.size()) + " new entries");
    case SaveStatus::UnknownKey:
        return Text(403, "save refused: unknown or expired key");
    case SaveStatus::Failed:
        // Leaves the switch for the 500 below, which also catches a status that has no case here.
        break;
    }
    return Text(500, "the save could not be stored");
}

HttpResponse RequestRouter::Page()
{
    const auto board = storage_.Board();
    if (!board) {
        return Text(500, "the board cannot be read right now");
    }
    return HttpResponse{200, "text/html; charset=utf-8", RenderBoardPage(*board, settings_.motd)};
}

} // namespace service
