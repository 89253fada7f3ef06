// highscore_load: a load generator that talks to the highscore service exactly as the launcher
// does (one connection per request, bare line feeds, zero-padded block, read until close) and
// prints throughput, latency percentiles and failures. See --help.
#include "bench/service/LoadOptions.h"
#include "bench/service/LoadWorker.h"
#include "bench/service/RequestTally.h"

#include <csignal>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <vector>

namespace {

using bench::LoadClock;

// What all loops measured together. `first` holds the directory or download requests; `save` stays
// empty outside save mode.
struct RunResult {
    bench::RequestTally first;
    bench::RequestTally save;
    double seconds = 0;
    bool allStarted = true;
};

// Starts one thread per event loop and waits for all of them. The options and the budget are
// passed by reference, so they must outlive the workers.
RunResult Run(const bench::LoadOptions& options) {
    const auto start = LoadClock::now();
    bench::CycleBudget budget(options.cycles, start, options.duration);
    std::vector<std::future<bench::WorkerResult>> workers;
    unsigned firstClient = 0;
    for (unsigned t = 0; t < options.threads; ++t) {
        // Clients are dealt out as evenly as they go.
        const unsigned count = options.connections / options.threads + (t < options.connections % options.threads);
        workers.push_back(std::async(std::launch::async, bench::RunClients, std::cref(options), firstClient, count,
                                     std::ref(budget)));
        // Keeps client indexes unique across the loops. With 10 connections on 4 threads the
        // counts are 3, 3, 2, 2 and the first indexes 0, 3, 6, 8.
        firstClient += count;
    }
    RunResult result;
    for (auto& worker : workers) {
        // Blocks until that loop has ended. Each loop fills its own result, so the merging here
        // needs no lock.
        const auto part = worker.get();
        result.allStarted = result.allStarted && part.started;
        result.first.Merge(part.first);
        result.save.Merge(part.save);
    }
    // Read after the last join, so it includes the requests that were still running when the
    // budget closed. The rates below divide by this longer time, not by the requested duration.
    result.seconds = std::chrono::duration<double>(LoadClock::now() - start).count();
    return result;
}

void PrintTally(const char* label, const bench::RequestTally& tally, double seconds) {
    // Only successful requests record a latency, so failures and time-outs do not show in the
    // percentiles.
    const auto latency = bench::Summarize(tally.latencyMicros);
    std::printf("%-9s %10llu answered %8llu failed %10.1f answered/s   latency p50 %.3f ms  p95 %.3f ms  "
                "p99 %.3f ms  max %.3f ms\n",
                label, static_cast<unsigned long long>(tally.ok), static_cast<unsigned long long>(tally.Failed()),
                static_cast<double>(tally.ok) / seconds, latency.p50Ms, latency.p95Ms, latency.p99Ms, latency.maxMs);
    std::printf("%-9s failures: %s\n", "", bench::DescribeFailures(tally).c_str());
}

// One line for scripts: the figures of the request the mode is about.
void PrintResultLine(const bench::LoadOptions& options, const RunResult& run) {
    // In save mode the rate and latency are those of the saves alone, but the errors include
    // failed downloads: 3 failed downloads and 7 failed saves print errors=10.
    const bool saving = options.mode == bench::LoadMode::Save;
    const auto& main = saving ? run.save : run.first;
    const auto latency = bench::Summarize(main.latencyMicros);
    const auto failed = run.first.Failed() + run.save.Failed();
    std::printf("RESULT mode=%s seconds=%.3f answered=%llu rps=%.1f p50_ms=%.3f p95_ms=%.3f p99_ms=%.3f "
                "max_ms=%.3f errors=%llu accepted=%llu accepted_per_s=%.1f\n",
                bench::ModeName(options.mode), run.seconds, static_cast<unsigned long long>(main.ok),
                static_cast<double>(main.ok) / run.seconds, latency.p50Ms, latency.p95Ms, latency.p99Ms, latency.maxMs,
                static_cast<unsigned long long>(failed), static_cast<unsigned long long>(saving ? run.save.ok : 0),
                saving ? static_cast<double>(run.save.ok) / run.seconds : 0.0);
}

void PrintReport(const bench::LoadOptions& options, const RunResult& run) {
    const std::string pace = options.rate != 0 ? std::to_string(options.rate) + " cycles/s offered" : "back to back";
    std::string ports;
    for (const auto port : options.ports) {
        ports += (ports.empty() ? "" : ",") + std::to_string(port);
    }
    std::printf("highscore_load: mode %s, %u clients on %u loops (%s), 127.0.0.1:%s, source addresses %u, "
                "%.3f s until the last request ended\n",
                bench::ModeName(options.mode), options.connections, options.threads, pace.c_str(), ports.c_str(),
                options.sourceAddresses, run.seconds);
    const bool saving = options.mode == bench::LoadMode::Save;
    // In save mode the first request of a cycle is a download, so it is labelled that way instead
    // of with the mode's name.
    PrintTally(saving ? "download" : bench::ModeName(options.mode), run.first, run.seconds);
    if (saving) {
        PrintTally("save", run.save, run.seconds);
        std::printf("accepted saves (status 200): %llu, %.1f/s\n", static_cast<unsigned long long>(run.save.ok),
                    static_cast<double>(run.save.ok) / run.seconds);
    }
    PrintResultLine(options, run);
}

} // namespace

int main(int argc, char** argv) {
    const auto parsed = bench::ParseLoadOptions(std::vector<std::string>(argv + 1, argv + argc));
    // Tested before the value, because a help result carries no options either and would otherwise
    // be reported as an error.
    if (parsed.help) {
        std::cout << bench::LoadUsageText();
        return 0;
    }
    if (!parsed.value) {
        std::cerr << parsed.error << "\n\n" << bench::LoadUsageText();
        return 2;
    }
    // Writing to a closed pipe then returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    const auto run = Run(*parsed.value);
    // One loop that did not start discards the whole report, since the load would be less than
    // asked for. Failed requests do not change the exit code; they appear only in the figures.
    if (!run.allStarted) {
        std::cerr << "highscore_load: an event loop could not be started\n";
        return 1;
    }
    PrintReport(*parsed.value, run);
    return 0;
}
