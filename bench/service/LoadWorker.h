#pragma once

#include "bench/service/CycleBudget.h"
#include "bench/service/LoadOptions.h"
#include "bench/service/RequestTally.h"

namespace bench {

struct WorkerResult {
    RequestTally first;   // the directory or download request of each cycle
    RequestTally save;    // save mode only: the save sent with the downloaded key
    bool started = false; // false when no event loop could be made
};

// Runs clients firstClient .. firstClient + count - 1 on one epoll loop until the budget is
// spent and every request in flight has ended (answered, failed or timed out).
WorkerResult RunClients(const LoadOptions& options, unsigned firstClient, unsigned count, CycleBudget& budget);

} // namespace bench
