/*
 * Serves metrics and health checks over a small HTTP server of its own. Start hands the server a
 * callback that passes each request to Answer, which picks the reply by path: the metrics text,
 * the probe's last stored result, or a fresh database ping made by Ready. The metrics, probe and
 * board are held by reference, so they must outlive the listener.
 */
#include "service/metrics/MetricsListener.h"

#include <future>
#include <memory>

namespace service {
namespace {

// The content type Prometheus asks the text exposition to come with.
constexpr const char* kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

HttpResponse Text(unsigned status, const char* body) {
    return HttpResponse{status, "text/plain", std::string(body) + "\n", {}};
}

// Each scrape and check gets its own connection and little else: a few at once at most.
HttpServerOptions ListenerOptions() {
    HttpServerOptions options;
    options.threads = 2; // a readiness check waiting for the database holds up no scrape
    options.connectionLimit = 64;
    options.perAddressConnectionLimit = 16;
    options.perNetworkConnectionLimit = 64;
    options.logRequests = false;
    return options;
}

} // namespace

MetricsListener::MetricsListener(const ServiceMetrics& metrics, const LivenessProbe& probe, Highscores& board,
                                 std::chrono::milliseconds readyBound)
    : metrics_(metrics), probe_(probe), board_(board), readyBound_(readyBound) {}

bool MetricsListener::Start(int listenSocket, std::string& error) {
    return server_.Start(
        listenSocket, [this](const HttpRequest& request, Reply reply) { reply(Answer(request)); }, ListenerOptions(),
        error);
}

void MetricsListener::Stop() {
    // One second more than Ready can wait, 3 s with the default bound, so that a readiness check
    // under way fits in.
    server_.Stop(std::chrono::seconds(1) + readyBound_);
}

bool MetricsListener::Ready() const {
    // Shared with the callback, which may run after the wait below has timed out and this call has
    // returned.
    auto promise = std::make_shared<std::promise<bool>>();
    auto answer = promise->get_future();
    board_.PingAsync([promise](bool answered) { promise->set_value(answered); });
    return answer.wait_for(readyBound_) == std::future_status::ready && answer.get();
}

HttpResponse MetricsListener::Answer(const HttpRequest& request) const {
    // Tested before the path, so a POST to an unknown path gets 405, not 404.
    if (request.method != "GET" && request.method != "HEAD") {
        auto answer = Text(405, "only GET and HEAD are served here");
        answer.headers.emplace_back("Allow", "GET, HEAD");
        return answer;
    }
    // Drops the query: "/metrics?x=1" matches "/metrics". Without a '?', find gives npos and
    // substr keeps the whole target.
    const std::string_view path = std::string_view(request.rawTarget).substr(0, request.rawTarget.find('?'));
    if (path == "/metrics") {
        return HttpResponse{200, kExpositionType, metrics_.Exposition(), {}};
    }
    if (path == "/healthz") {
        return probe_.Alive() ? Text(200, "alive") : Text(503, "the public port's serving loops do not answer");
    }
    if (path == "/readyz") {
        return Ready() ? Text(200, "ready") : Text(503, "the database does not answer");
    }
    return Text(404, "not found: /metrics, /healthz and /readyz are served here");
}

} // namespace service
