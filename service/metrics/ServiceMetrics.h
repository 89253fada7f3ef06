#pragma once

#include "service/http/RouteObserver.h"
#include "service/storage/StoreObserver.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>

namespace service {

class HttpServer;
class RequestRouter;

// The service's metrics, in Prometheus' text exposition (format 0.0.4). What the requests and
// the storage do is counted as it happens, through the observers, on labelled series resolved
// once; what the server and the router count anyway (open connections, cut connections, rate
// limiter tables) is read at each scrape.
class ServiceMetrics final : public RouteObserver, public StoreObserver {
public:
    // `startTime`: seconds since the epoch the process started at.
    ServiceMetrics(const std::string& version, double startTime);

    void Answered(RouteName route, unsigned status, std::chrono::steady_clock::duration took) override;
    void Committed(std::size_t jobs, std::chrono::steady_clock::duration commit) override;
    void Pruned(const PruneCount& count) override;

    // What each scrape reads besides; both outlive this, or are set back to none first.
    void Watch(const HttpServer* server, const RequestRouter* router);

    // Every metric, as a scrape of /metrics gets it.
    std::string Exposition() const;

private:
    // The status codes the router answers with; another one gets its series on first use.
    static constexpr std::array<unsigned, 11> kCodes{200, 204, 304, 400, 403, 404, 405, 414, 429, 500, 503};

    prometheus::Counter& RequestCounter(RouteName route, unsigned status);

    std::shared_ptr<prometheus::Registry> registry_;
    prometheus::Family<prometheus::Counter>& requests_;
    std::array<std::array<std::atomic<prometheus::Counter*>, kCodes.size()>, kRouteNames> requestsBy_{};
    std::array<prometheus::Histogram*, kRouteNames> durations_{}; // none for routes not timed
    prometheus::Counter& savesAccepted_;
    prometheus::Family<prometheus::Counter>& savesRefused_;
    prometheus::Counter& refusedUnknownKey_;
    prometheus::Counter& refusedRateLimit_;
    prometheus::Counter& refusedMalformed_;
    prometheus::Counter& refusedSize_;
    prometheus::Gauge& liveKeys_;
    prometheus::Histogram& batchJobs_;
    prometheus::Histogram& commitSeconds_;
    prometheus::Counter& pruneRuns_;
    prometheus::Counter& prunedRows_;
    std::atomic<const HttpServer*> server_{nullptr};
    std::atomic<const RequestRouter*> router_{nullptr};
};

// The label a route goes under.
const char* RouteLabel(RouteName route);

} // namespace service
