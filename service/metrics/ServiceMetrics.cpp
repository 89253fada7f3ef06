/*
 * Collects the service's counters, gauges and histograms and renders them as Prometheus text. The
 * constructor registers the families and keeps references to their series, so that the observer
 * calls Answered, Committed and Pruned mostly just update numbers. Exposition takes a snapshot of
 * the registry, adds families built on the spot from the server and router given to Watch, and
 * serializes both together. The cached series and the watched pointers are atomics, because
 * requests and scrapes can run on different threads.
 */
#include "service/metrics/ServiceMetrics.h"

#include "service/http/HttpServer.h"
#include "service/http/RequestRouter.h"

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <algorithm>

namespace service {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// From half a millisecond (a download answered from memory) to seconds (a commit waiting for
// a slow disk): the answers a launcher waits for.
const prometheus::Histogram::BucketBoundaries kSecondsBuckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                              0.1,    0.25,  0.5,    1,     2.5,  5,     10};
// A batch grows with the load (group commit): powers of two up to what a second of saves brings.
const prometheus::Histogram::BucketBoundaries kBatchBuckets{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 4096};

// Prometheus durations are fractional seconds: 250 ms becomes 0.25, the unit kSecondsBuckets uses.
double Seconds(std::chrono::steady_clock::duration took) {
    return std::chrono::duration<double>(took).count();
}

prometheus::Family<prometheus::Counter>& CounterFamily(prometheus::Registry& registry, const char* name,
                                                       const char* help) {
    return prometheus::BuildCounter().Name(name).Help(help).Register(registry);
}

// Bucket bounds are not part of the family; they go to Add with each series.
prometheus::Family<prometheus::Histogram>& HistogramFamily(prometheus::Registry& registry, const char* name,
                                                           const char* help) {
    return prometheus::BuildHistogram().Name(name).Help(help).Register(registry);
}

prometheus::Family<prometheus::Gauge>& GaugeFamily(prometheus::Registry& registry, const char* name, const char* help) {
    return prometheus::BuildGauge().Name(name).Help(help).Register(registry);
}

// A family outside the registry, without series yet; Exposition fills it for one scrape and drops
// it if it stays empty.
MetricFamily Scraped(const char* name, const char* help, MetricType type) {
    return MetricFamily{name, help, type, {}};
}

// Fills the counter field for a counter and the gauge field for any other type. The type must
// match the family's, since the serializer reads the field that the family's type names.
ClientMetric Value(MetricType type, double value, std::vector<ClientMetric::Label> labels = {}) {
    ClientMetric metric;
    metric.label = std::move(labels);
    (type == MetricType::Counter ? metric.counter.value : metric.gauge.value) = value;
    return metric;
}

} // namespace

// These strings are part of a series' identity: changing one starts a new series and breaks
// queries on the old. The switch has no default, so a compiler can warn about a route added
// without a label.
const char* RouteLabel(RouteName route) {
    switch (route) {
    case RouteName::Directory:
        return "directory";
    case RouteName::Download:
        return "download";
    case RouteName::Save:
        return "save";
    case RouteName::Script:
        return "script";
    case RouteName::Page:
        return "page";
    case RouteName::BoardJson:
        return "board_json";
    case RouteName::Other:
        break;
    }
    return "other";
}

// Members are initialized in the order the class declares them, so registry_ must stay ahead of
// the references into it, and savesRefused_ ahead of its four reasons. Those series exist from the
// start and show 0 before the first refusal, which lets a query see the step from 0 to 1.
ServiceMetrics::ServiceMetrics(const std::string& version, double startTime)
    : registry_(std::make_shared<prometheus::Registry>()),
      requests_(CounterFamily(*registry_, "highscore_http_requests_total",
                              "Requests answered by the router, by route and status code.")),
      savesAccepted_(CounterFamily(*registry_, "highscore_saves_accepted_total", "Saves stored.").Add({})),
      savesRefused_(CounterFamily(*registry_, "highscore_saves_refused_total", "Saves refused, by reason.")),
      refusedUnknownKey_(savesRefused_.Add({{"reason", "unknown_key"}})),
      refusedRateLimit_(savesRefused_.Add({{"reason", "rate_limit"}})),
      refusedMalformed_(savesRefused_.Add({{"reason", "malformed"}})),
      refusedSize_(savesRefused_.Add({{"reason", "size"}})),
      liveKeys_(GaugeFamily(*registry_, "highscore_live_keys", "Download keys live after the last pruning.").Add({})),
      batchJobs_(HistogramFamily(*registry_, "highscore_db_batch_jobs",
                                 "Jobs (downloads, saves, reads) committed together in one transaction.")
                     .Add({}, kBatchBuckets)),
      commitSeconds_(
          HistogramFamily(*registry_, "highscore_db_commit_duration_seconds", "Time a transaction's commit took.")
              .Add({}, kSecondsBuckets)),
      pruneRuns_(CounterFamily(*registry_, "highscore_prune_runs_total", "Prunings this service ran.").Add({})),
      prunedRows_(CounterFamily(*registry_, "highscore_pruned_rows_total",
                                "Rows pruning deleted: expired keys, unnamed board versions, old saves, rows "
                                "far below the board.")
                      .Add({})) {
    auto& durations = HistogramFamily(*registry_, "highscore_http_request_duration_seconds",
                                      "Time from a request's arrival at the router to its answer, by route.");
    // Only these four routes are timed; the other entries of durations_ stay null, which Answered
    // tests for.
    for (const auto route : {RouteName::Download, RouteName::Save, RouteName::Directory, RouteName::Page}) {
        durations_[static_cast<std::size_t>(route)] = &durations.Add({{"route", RouteLabel(route)}}, kSecondsBuckets);
    }
    // Set once and never touched again, so no reference is kept.
    GaugeFamily(*registry_, "process_start_time_seconds", "Start time of the process since the epoch, in seconds.")
        .Add({})
        .Set(startTime);
    // The information is in the label; the constant value lets queries join the version onto other
    // series by multiplying.
    GaugeFamily(*registry_, "highscore_build_info", "The service's version; always 1.")
        .Add({{"version", version}})
        .Set(1);
}

// Finds the series through a table with a row per route and a column per code in kCodes: status
// 404 is at index 5. Once a slot is filled, a request costs a short search and an atomic load,
// without the family's lookup by labels.
prometheus::Counter& ServiceMetrics::RequestCounter(RouteName route, unsigned status) {
    const auto at = std::ranges::find(kCodes, status);
    // A lambda, so that the label strings are built only when the family has to be asked.
    const auto labels = [&] {
        return prometheus::Labels{{"route", RouteLabel(route)}, {"code", std::to_string(status)}};
    };
    if (at == kCodes.end()) {
        return requests_.Add(labels()); // a code not foreseen: the family finds or makes its series
    }
    auto& slot = requestsBy_[static_cast<std::size_t>(route)][static_cast<std::size_t>(at - kCodes.begin())];
    // Pairs with the release store below: a thread that sees the pointer also sees the finished
    // counter behind it.
    auto* counter = slot.load(std::memory_order_acquire);
    if (counter == nullptr) {
        // Made on first use, so a scrape lists only the pairs that happened; racing threads get
        // the same series from the family.
        counter = &requests_.Add(labels());
        slot.store(counter, std::memory_order_release);
    }
    return *counter;
}

// A save answered 429 raises three metrics: the request counter for save and 429, the save
// duration histogram, and the refusals with reason rate_limit. For other routes the work ends
// after the first two, of which the duration is optional.
void ServiceMetrics::Answered(RouteName route, unsigned status, std::chrono::steady_clock::duration took) {
    RequestCounter(route, status).Increment();
    if (auto* histogram = durations_[static_cast<std::size_t>(route)]) {
        histogram->Observe(Seconds(took));
    }
    if (route != RouteName::Save) {
        return;
    }
    // Statuses not listed count as neither accepted nor refused, so those two totals can add up to
    // less than the save requests.
    switch (status) {
    case 200:
        savesAccepted_.Increment();
        break;
    case 400:
        refusedMalformed_.Increment();
        break;
    case 403:
        refusedUnknownKey_.Increment();
        break;
    case 414:
        refusedSize_.Increment();
        break;
    case 429:
        refusedRateLimit_.Increment();
        break;
    default:
        break; // a failure of the storage is no refusal: it shows under the status code only
    }
}

// Both histograms get one observation per call, so their counts stay equal and equal the number of
// commits reported.
void ServiceMetrics::Committed(std::size_t jobs, std::chrono::steady_clock::duration commit) {
    batchJobs_.Observe(static_cast<double>(jobs));
    commitSeconds_.Observe(Seconds(commit));
}

// Deleted rows add up, while live keys are replaced: prunings that delete 30 and then 20 rows,
// leaving 900 and then 880 keys, end at 50 rows and 880 keys.
void ServiceMetrics::Pruned(const PruneCount& count) {
    pruneRuns_.Increment();
    prunedRows_.Increment(static_cast<double>(count.rowsDeleted));
    liveKeys_.Set(static_cast<double>(count.liveKeys));
}

// Stores plain pointers without taking ownership. Either may be null, and Exposition tests each on
// its own.
void ServiceMetrics::Watch(const HttpServer* server, const RequestRouter* router) {
    server_ = server;
    router_ = router;
}

std::string ServiceMetrics::Exposition() const {
    // A snapshot belonging to this call: the families appended below go into this scrape's text
    // and leave the registry as it was.
    auto families = registry_->Collect();
    auto open = Scraped("highscore_http_open_connections", "Connections open on the public port.", MetricType::Gauge);
    auto slow =
        Scraped("highscore_http_slow_connections_cut_total",
                "Connections cut because their request was not whole by the head deadline.", MetricType::Counter);
    // Loaded once into a local, so the pointer tested is the one used even if Watch changes it
    // meanwhile.
    if (const auto* server = server_.load()) {
        open.metric.push_back(Value(MetricType::Gauge, static_cast<double>(server->ConnectionsOpen())));
        slow.metric.push_back(Value(MetricType::Counter, static_cast<double>(server->SlowConnectionsCutOff())));
    }
    auto entries = Scraped("highscore_rate_limiter_entries", "Client addresses a per-address limit tracks now.",
                           MetricType::Gauge);
    auto evictions = Scraped("highscore_rate_limiter_evictions_total",
                             "Client addresses a per-address limit forgot to make room while its table was full.",
                             MetricType::Counter);
    if (const auto* router = router_.load()) {
        // One series per limiter in both families, told apart by the limiter label; the names must
        // differ, or two series would carry the same identity.
        for (const auto& limiter : router->Limiters()) {
            entries.metric.push_back(
                Value(MetricType::Gauge, static_cast<double>(limiter.tracked), {{"limiter", limiter.name}}));
            evictions.metric.push_back(
                Value(MetricType::Counter, static_cast<double>(limiter.evicted), {{"limiter", limiter.name}}));
        }
    }
    for (auto* family : {&open, &slow, &entries, &evictions}) {
        // With nothing watched, the metric is absent from the scrape instead of showing a
        // misleading 0.
        if (!family->metric.empty()) {
            families.push_back(std::move(*family));
        }
    }
    return prometheus::TextSerializer().Serialize(families);
}

} // namespace service
