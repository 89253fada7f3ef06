// The metrics and health listener of the real service binary: what a scrape after known traffic
// counts, that promtool and Python's prometheus_client take the exposition, the health checks,
// and that it never shares the public port.
#include "MetricsScrape.h"
#include "RawClient.h"
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"

#include "net/Requests.h"
#include "net/ServerDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace service::test {
namespace {

using namespace std::chrono_literals;

// Gives each test a service process with its own directory, database and log. The order of the
// members matters: `db` is built from `dir`, and `service` comes last so that it is destroyed
// first, while the directory still exists.
class MetricsTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string db = (dir.Path() / "h.sqlite").string();
    ServiceProcess service;

    // Both listeners ask for port 0, so the system picks free ports and tests can run side by
    // side; the ports are read back from `service`. Options in `more` follow the fixed ones. A
    // service that started without a metrics port counts as a failure too.
    bool Start(std::vector<std::string> more = {}) {
        std::vector<std::string> arguments{"--port", "0", "--db", db, "--metrics-listen", "127.0.0.1:0"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return service.Start(arguments, dir.Path() / "service.log") && service.MetricsPort() != 0;
    }

    HttpAnswer Public(const std::string& request) const { return AnswerOf(RawExchange(service.Port(), request).bytes); }

    // The key is the caller's choice, so the same helper makes a valid save and one under a key
    // that was not handed out.
    std::string Save(std::int32_t key, const Entries& list) const {
        return PadToBlock(net::UploadRequest("/", key, ToTable(list)), net::kUploadBlockSize);
    }
};

TEST_F(MetricsTest, AScrapeAfterKnownTrafficCountsEachRequestUnderItsRouteStatusAndReason) {
    ASSERT_TRUE(Start({"--saves-per-address", "3"}));
    // Each download hands out a key. The first is saved under below; the second makes the download
    // count 2 and is one more key that `unknown` must avoid.
    const auto first = net::ParseHighscoreList(Public(PadToBlock(net::DownloadRequest("/"), 256)).body);
    ASSERT_TRUE(first);
    const auto second = net::ParseHighscoreList(Public(PadToBlock(net::DownloadRequest("/"), 256)).body);
    ASSERT_TRUE(second);
    std::int32_t unknown = 12345;
    // Two issued keys mean at most two steps: with 12345 and 12346 issued, the loop stops at
    // 12347.
    while (unknown == first->key || unknown == second->key) {
        ++unknown;
    }
    const auto played = Played(DefaultList(), {{"NEW", 5000}});
    const std::string script = "/" + std::string(net::kScriptName);
    // Each request and the status it must get; the save limit of 3 a minute per address is spent
    // by the three saves that get past parsing before the fourth.
    const struct {
        std::string request;
        unsigned status;
    } traffic[] = {
        {"GET " + std::string(net::kDirectoryDocumentPath) + " HTTP/1.0\r\n\r\n", 200},
        {"GET / HTTP/1.0\r\n\r\n", 200},
        {Save(first->key, played), 200},
        {Save(unknown, played), 403},
        {Save(unknown, played), 403},
        {Save(unknown, played), 429},
        {"GET " + script + "?action=save&key=1 HTTP/1.0\r\n\r\n", 400},
        {"GET " + script + "?action=save&scores=" + std::string(5000, 'a') + " HTTP/1.0\r\n\r\n", 414},
        {"HEAD " + script + "?action=get HTTP/1.0\r\n\r\n", 405},
        {"GET /nothing HTTP/1.0\r\n\r\n", 404},
    };
    // Sent in the order of the table, which decides the save that meets the limit: moved behind
    // the unknown keys, the valid save would get the 429. The message is cut to 60 characters
    // because one request carries 5000 letters.
    for (const auto& sent : traffic) {
        EXPECT_EQ(Public(sent.request).status, sent.status) << sent.request.substr(0, 60);
    }
    // Held open with an answered request on it, so the server has certainly taken it.
    KeptConnection held(service.Port());
    // This request is counted as well: with the table's own /nothing it makes the 2 expected for
    // code 404 under route other. HTTP/1.1 keeps the connection open after the answer, where the
    // 1.0 requests above do not ask for that.
    ASSERT_TRUE(held.Send("GET /nothing HTTP/1.1\r\n\r\n"));
    ASSERT_FALSE(held.ReadAnswer().empty());

    const auto scrape = AnswerOf(RawExchange(service.MetricsPort(), "GET /metrics HTTP/1.0\r\n\r\n").bytes);
    ASSERT_EQ(scrape.status, 200u);
    // The version in the content type is that of the Prometheus text format, by which a scraper
    // chooses its parser.
    EXPECT_NE(scrape.head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << scrape.head;
    const auto file = dir.Path() / "scrape.txt";
    std::ofstream(file) << scrape.body;

    // promtool reads the exposition from standard input, hence the shell. "sh" fills $0 and the
    // path arrives as $1, so the shell never parses the path as code; exec makes the exit code
    // promtool's own.
    const auto lint = RunProgram("/bin/sh", {"-c", "exec promtool check metrics < \"$1\"", "sh", file.string()}, 20s);
    EXPECT_EQ(lint.exitCode, 0) << lint.out;

    const auto samples = ParsedSamples(file);
    ASSERT_FALSE(samples.empty()) << "prometheus_client could not parse:\n" << scrape.body;
    // Series are spelled as ParsedSamples builds them, labels in name order and without quotes.
    // The save route's duration count of 6 is the sum of its answers: one 200, two 403, one 429,
    // one 400 and one 414. The HEAD request is counted under script instead. All traffic comes
    // from one loopback address, so each limiter holds a single entry.
    const std::pair<const char*, double> expected[] = {
        {"highscore_http_requests_total{code=200,route=download}", 2},
        {"highscore_http_requests_total{code=200,route=directory}", 1},
        {"highscore_http_requests_total{code=200,route=page}", 1},
        {"highscore_http_requests_total{code=200,route=save}", 1},
        {"highscore_http_requests_total{code=403,route=save}", 2},
        {"highscore_http_requests_total{code=429,route=save}", 1},
        {"highscore_http_requests_total{code=400,route=save}", 1},
        {"highscore_http_requests_total{code=414,route=save}", 1},
        {"highscore_http_requests_total{code=405,route=script}", 1},
        {"highscore_http_requests_total{code=404,route=other}", 2},
        {"highscore_saves_accepted_total", 1},
        {"highscore_saves_refused_total{reason=unknown_key}", 2},
        {"highscore_saves_refused_total{reason=rate_limit}", 1},
        {"highscore_saves_refused_total{reason=malformed}", 1},
        {"highscore_saves_refused_total{reason=size}", 1},
        {"highscore_http_request_duration_seconds_count{route=download}", 2},
        {"highscore_http_request_duration_seconds_count{route=save}", 6},
        {"highscore_http_request_duration_seconds_count{route=directory}", 1},
        {"highscore_http_request_duration_seconds_count{route=page}", 1},
        {"highscore_rate_limiter_entries{limiter=saves}", 1},
        {"highscore_rate_limiter_entries{limiter=downloads}", 1},
        {"highscore_rate_limiter_evictions_total{limiter=saves}", 0},
        {"highscore_http_slow_connections_cut_total", 0},
        {"highscore_build_info{version=" HIGHSCORE_PROJECT_VERSION "}", 1},
    };
    for (const auto& [series, value] : expected) {
        // Looked up with find, so that a missing series fails with the whole scrape in the
        // message. The counts are small whole numbers, which a double holds exactly, so they can
        // be compared for equality.
        const auto found = samples.find(series);
        ASSERT_NE(found, samples.end()) << series << " missing from\n" << scrape.body;
        EXPECT_EQ(found->second, value) << series;
    }
    // `held` is still in scope, so at least its connection was open during the scrape. From here
    // on at() throws for a missing series, which GoogleTest reports as a failure.
    EXPECT_GE(samples.at("highscore_http_open_connections"), 1);
    EXPECT_GE(samples.at("highscore_prune_runs_total"), 1); // the first download prunes
    // The downloads' keys and the save reached the database in committed batches.
    EXPECT_GE(samples.at("highscore_db_batch_jobs_sum"), 3);
    // Two keys and one save make the 3 jobs above, but one batch may have carried them all, so a
    // single commit is enough.
    EXPECT_GE(samples.at("highscore_db_commit_duration_seconds_count"), 1);
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The two bounds also catch a wrong unit or an unset value: 0 falls below the lower one, and
    // milliseconds would lie far above the upper.
    EXPECT_GT(samples.at("process_start_time_seconds"), now - 300);
    EXPECT_LE(samples.at("process_start_time_seconds"), now);
    // No raw path, whatever was asked for.
    EXPECT_EQ(scrape.body.find("nothing"), std::string::npos);
}

TEST_F(MetricsTest, AConnectionCutAtTheHeadDeadlineIsCounted) {
    // Both head limits are one second, so whichever applies, the cut falls well within the 10
    // seconds waited for it.
    ASSERT_TRUE(Start({"--head-timeout", "1", "--busy-head-timeout", "1"}));
    KeptConnection slow(service.Port());
    // The request line is left unfinished, so the server goes on waiting for the rest of the head.
    ASSERT_TRUE(slow.Send("GET / HT"));
    ASSERT_TRUE(slow.ClosedByServer(10s));
    // Scraped only after the close was seen; earlier the count could still be 0.
    const auto samples = ScrapedSamples(service.MetricsPort(), dir.Path() / "scrape.txt");
    EXPECT_EQ(samples.at("highscore_http_slow_connections_cut_total"), 1);
}

TEST_F(MetricsTest, HealthAndReadinessAnswerWhileServingAndNothingElseIsServedThere) {
    ASSERT_TRUE(Start());
    // Polled first because a service that has just started may not be ready yet, while the table
    // below asks only once.
    EXPECT_TRUE(WaitForStatus(service.MetricsPort(), "/healthz", 200, 10s));
    EXPECT_TRUE(WaitForStatus(service.MetricsPort(), "/readyz", 200, 10s));
    const struct {
        const char* request;
        unsigned status;
    } cases[] = {
        {"GET /healthz HTTP/1.0\r\n\r\n", 200},    {"GET /readyz HTTP/1.0\r\n\r\n", 200},
        {"GET / HTTP/1.0\r\n\r\n", 404},           {"GET /highscore2.php?action=get HTTP/1.0\r\n\r\n", 404},
        {"DELETE /metrics HTTP/1.0\r\n\r\n", 405},
    };
    // The public paths get 404 on this port, but DELETE on /metrics gets 405: the path exists and
    // only the method is refused.
    for (const auto& c : cases) {
        EXPECT_EQ(AnswerOf(RawExchange(service.MetricsPort(), c.request).bytes).status, c.status) << c.request;
    }
    // The public port serves none of them.
    for (const char* path : {"/metrics", "/healthz", "/readyz"}) {
        EXPECT_EQ(Public("GET " + std::string(path) + " HTTP/1.0\r\n\r\n").status, 404u) << path;
    }
    // The liveness check is neither logged nor counted as a client's request.
    const auto samples = ScrapedSamples(service.MetricsPort(), dir.Path() / "scrape.txt");
    // The series must be absent altogether, not merely 0. The 404s just caused on the public port
    // are counted under another code, so they cannot hide a counted check.
    EXPECT_EQ(samples.count("highscore_http_requests_total{code=204,route=other}"), 0u);
    EXPECT_EQ(ReadWholeFile(dir.Path() / "service.log").find(".alive"), std::string::npos);
}

// Uses no fixture, because each run is expected to end by itself with an error instead of serving.
TEST(MetricsListenTest, RefusesThePublicPortsAddressAndPortSayingWhatToDo) {
    const struct {
        const char* listen;
        const char* metrics;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1:18093"},
        {"127.0.0.1", "0.0.0.0:18093"},
        {"0.0.0.0", "127.0.0.1:18093"},
        {"::1", "[::1]:18093"},
    };
    for (const auto& c : cases) {
        const auto run = RunServiceWithErrors(
            {"--listen", c.listen, "--port", "18093", "--db", ":memory:", "--metrics-listen", c.metrics}, 20s);
        EXPECT_EQ(run.exitCode, 2) << c.metrics;
        EXPECT_NE(run.out.find("is a public port"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("give the metrics a port of their own"), std::string::npos) << run.out;
    }
    // Nor the PROXY protocol's, the other public port.
    const auto proxy =
        RunServiceWithErrors({"--port", "18094", "--db", ":memory:", "--trusted-proxy", "127.0.0.1",
                              "--proxy-protocol-listen", "127.0.0.1:18093", "--metrics-listen", "127.0.0.1:18093"},
                             20s);
    EXPECT_EQ(proxy.exitCode, 2);
    // The ordinary public port is 18094 here, so a clash on 18093 can only come from the PROXY
    // listener, and the message must name that one.
    EXPECT_NE(proxy.out.find("is a public port (127.0.0.1:18093)"), std::string::npos) << proxy.out;
    // A port without an address is refused for its form, with the same exit code as a clash, so
    // the text is what tells the two apart.
    const auto bad = RunServiceWithErrors({"--metrics-listen", "9464"}, 20s);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.out.find("--metrics-listen takes ADDRESS:PORT"), std::string::npos) << bad.out;
}

} // namespace
} // namespace service::test
