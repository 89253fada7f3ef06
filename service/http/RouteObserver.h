#pragma once

#include "service/http/HttpMessage.h"

#include <chrono>
#include <cstddef>
#include <functional>

namespace service {

// What a request was for, as the router tells it apart: a fixed set, never the raw target.
// Script: the highscore script asked for neither a download nor a save.
enum class RouteName { Directory, Download, Save, Script, Page, BoardJson, Other };
inline constexpr std::size_t kRouteNames = 7;

// Hears of every answer the router gives, for the service's metrics. Called on whichever
// thread answers (a serving loop or a storage thread), so it must be quick.
class RouteObserver {
public:
    virtual ~RouteObserver() = default;
    virtual void Answered(RouteName route, unsigned status, std::chrono::steady_clock::duration took) = 0;
};

// The reply to one request that, when an observer is set, tells it the route, the status and
// the time since the request came as the answer goes out.
class ObservedReply {
public:
    ObservedReply(Reply reply, RouteObserver* observer)
        : reply_(std::move(reply)), observer_(observer),
          start_(observer != nullptr ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{}) {}

    void operator()(HttpResponse response) const {
        if (observer_ != nullptr) {
            observer_->Answered(route, response.status, std::chrono::steady_clock::now() - start_);
        }
        reply_(std::move(response));
    }

    // Sends the answer through `wrap` (one that adds header fields, say) on its way out.
    void Through(const std::function<Reply(Reply)>& wrap) { reply_ = wrap(std::move(reply_)); }

    RouteName route = RouteName::Other;

private:
    Reply reply_;
    RouteObserver* observer_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace service
