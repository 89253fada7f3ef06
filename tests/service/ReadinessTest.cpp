// /readyz follows the database: a service on a PostgreSQL server of the test's own turns not
// ready while the server is stopped and ready again once it is back, staying alive throughout.
#include "MetricsScrape.h"
#include "PostgresTestServer.h"
#include "RawClient.h"
#include "ServiceProcess.h"

#include <gtest/gtest.h>

namespace service::test {
namespace {

using namespace std::chrono_literals;

TEST(ReadinessTest, ReadyzIs503WhilePostgresIsStoppedAnd200AgainAfterWhileHealthzStays200) {
    PostgresServer server;
    ASSERT_TRUE(server.Ok());
    PostgresDatabase database(server.Folder());
    ASSERT_TRUE(database.Ok());
    TempDir dir;
    ServiceProcess service;
    ASSERT_TRUE(service.Start({"--port", "0", "--db", database.Uri(), "--metrics-listen", "127.0.0.1:0"},
                              dir.Path() / "service.log"));
    const auto port = service.MetricsPort();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(WaitForStatus(port, "/readyz", 200, 10s));
    EXPECT_TRUE(WaitForStatus(port, "/healthz", 200, 10s));

    ASSERT_TRUE(server.Halt());
    EXPECT_TRUE(WaitForStatus(port, "/readyz", 503, 20s));
    // The serving loops do not depend on the database.
    EXPECT_EQ(AnswerOf(RawExchange(port, "GET /healthz HTTP/1.0\r\n\r\n").bytes).status, 200u);

    ASSERT_TRUE(server.Resume());
    EXPECT_TRUE(WaitForStatus(port, "/readyz", 200, 30s)) << ReadWholeFile(dir.Path() / "service.log");
}

} // namespace
} // namespace service::test
