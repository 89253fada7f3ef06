// --log-format json: every line the service writes on standard error is one JSON object with
// its time, level, event and fields, from the request log, the start and stop, and the backups.
#include "RawClient.h"
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"

#include "service/http/RequestLog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <sstream>
#include <thread>

namespace service::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

TEST(JsonLogTest, ARequestLineHoldsItsFieldsAndNeverTheQuery) {
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'010));
    const auto text =
        FormatLogLine(when, "127.0.0.1", "GET", "/highscore2.php?action=save&key=123456789", 200, LogFormat::Json);
    EXPECT_EQ(text.find("123456789"), std::string::npos) << text;
    const auto line = Json::parse(text);
    EXPECT_EQ(line["time"], "2023-11-14T22:13:30Z");
    EXPECT_EQ(line["level"], "info");
    EXPECT_EQ(line["event"], "request");
    EXPECT_EQ(line["client"], "127.0.0.1");
    EXPECT_EQ(line["method"], "GET");
    EXPECT_EQ(line["path"], "/highscore2.php");
    EXPECT_EQ(line["status"], 200);
    EXPECT_EQ(line["message"], "127.0.0.1 GET /highscore2.php 200");

    // Bytes from outside, answered before routing: escaped as in text, and still one line.
    const auto odd = FormatLogLine(when, "::1", "G\"T", "/a b\n\xFF\"", std::nullopt, LogFormat::Json);
    EXPECT_EQ(odd.find('\n'), std::string::npos);
    const auto parsed = Json::parse(odd);
    EXPECT_EQ(parsed["path"], "/a\\x20b\\x0A\\xFF\"");
    EXPECT_EQ(parsed["method"], "G\"T");
    EXPECT_TRUE(parsed["status"].is_null());

    // Text from elsewhere (an error, a file name) that is not UTF-8 still makes valid JSON.
    const auto failed = FormatLog(
        LogFormat::Json, when, LogEvent(LogLevel::Error, "backup-failed", "backup failed: \xFF", {{"error", "\xFF"}}));
    EXPECT_TRUE(Json::accept(failed)) << failed;
    EXPECT_EQ(Json::parse(failed)["level"], "error");
}

// Lines of the log, each parsed; a line that is not JSON fails the test.
std::vector<Json> JsonLines(const std::string& log) {
    std::vector<Json> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(Json::accept(line)) << "not JSON: " << line;
        if (Json::accept(line)) {
            lines.push_back(Json::parse(line));
        }
    }
    return lines;
}

TEST(JsonLogTest, TheServiceWritesOnlyJsonLinesFromStartToStop) {
    TempDir dir;
    std::filesystem::create_directory(dir.Path() / "backups");
    ServiceProcess service;
    ASSERT_TRUE(
        service.Start({"--port", "0", "--db", (dir.Path() / "h.sqlite").string(), "--log-format", "json",
                       "--backup-dir", (dir.Path() / "backups").string(), "--backup-every", "1", "--backup-keep", "1"},
                      dir.Path() / "service.log"));
    const auto page =
        RawExchange(service.Port(), "GET /board.json?x=1 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(page.bytes.starts_with("HTTP/1.1 200 ")) << page.bytes;
    // Bounded wait for the first scheduled backup's line.
    for (int wait = 0;
         wait < 600 && ReadWholeFile(dir.Path() / "service.log").find("backup-written") == std::string::npos; ++wait) {
        std::this_thread::sleep_for(50ms);
    }
    const int status = service.Stop(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const auto lines = JsonLines(ReadWholeFile(dir.Path() / "service.log"));
    std::vector<std::string> events;
    for (const auto& line : lines) {
        ASSERT_TRUE(line.is_object());
        for (const char* field : {"time", "level", "event", "message"}) {
            ASSERT_TRUE(line.contains(field) && line[field].is_string()) << field << " in " << line.dump();
        }
        EXPECT_TRUE(line["time"].get<std::string>().ends_with("Z")) << line.dump();
        events.push_back(line["event"]);
        if (line["event"] == "listening") {
            EXPECT_EQ(line["port"], service.Port());
            EXPECT_EQ(line["address"], "127.0.0.1");
        }
        if (line["event"] == "request") {
            EXPECT_EQ(line["path"], "/board.json");
            EXPECT_EQ(line["status"], 200);
            EXPECT_EQ(line["client"], "127.0.0.1");
        }
        if (line["event"] == "backup-written") {
            EXPECT_TRUE(line["file"].get<std::string>().ends_with(".sqlite")) << line.dump();
        }
    }
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), "listening");
    EXPECT_EQ(events.back(), "stopped");
    EXPECT_NE(std::ranges::find(events, "request"), events.end());
    EXPECT_NE(std::ranges::find(events, "backup-written"), events.end());
}

} // namespace
} // namespace service::test
