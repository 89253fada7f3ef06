#pragma once

#include "service/board/Highscores.h"
#include "service/http/HttpServer.h"
#include "service/metrics/LivenessProbe.h"
#include "service/metrics/ServiceMetrics.h"

#include <chrono>
#include <string>

namespace service {

// The operators' own port, never the public one: /metrics (the exposition), /healthz (200 while
// the probe's last request through the public port was answered) and /readyz (200 while the
// database answers a trivial query within `readyBound`); anything else 404. Unlogged.
class MetricsListener {
public:
    MetricsListener(const ServiceMetrics& metrics, const LivenessProbe& probe, Highscores& board,
                    std::chrono::milliseconds readyBound = std::chrono::seconds(2));

    // Serves on `listenSocket` (owned from now on); false with the reason in `error`.
    bool Start(int listenSocket, std::string& error);
    void Stop();

    // The answer to one request, as the listener gives it.
    HttpResponse Answer(const HttpRequest& request) const;

private:
    bool Ready() const;

    const ServiceMetrics& metrics_;
    const LivenessProbe& probe_;
    Highscores& board_;
    const std::chrono::milliseconds readyBound_;
    HttpServer server_;
};

} // namespace service
