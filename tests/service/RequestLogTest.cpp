/*
 * Checks the request log in two halves: the text made for one request, and the buffered writer
 * that takes lines from several threads. The writer tests open a file, hand its descriptor to a
 * BufferedLog, start it, add lines and read the file back. The descriptor belongs to the test, so
 * the log has to be destroyed before it is closed; the inner braces see to that.
 */
#include "service/http/RequestLog.h"

#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace service {
namespace {

TEST(RequestLogTest, LineLeavesOutTheQueryAndEscapesOddBytes) {
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'010));
    EXPECT_EQ(FormatLogLine(when, "127.0.0.1", "GET", "/highscore2.php?action=save&key=123456789&scores=x", 200),
              "2023-11-14T22:13:30Z 127.0.0.1 GET /highscore2.php 200");
    // Spaces part the fields, so a space inside the path must be escaped or it would read as
    // another field, and a raw newline would start a false log line. A missing status is written
    // as a dash.
    EXPECT_EQ(FormatLogLine(when, "::1", "GET", "/a b\n\xFF", std::nullopt),
              "2023-11-14T22:13:30Z ::1 GET /a\\x20b\\x0A\\xFF -");
    const auto longLine = FormatLogLine(when, "c", "GET", "/" + std::string(1000, 'a'), 414);
    EXPECT_LT(longLine.size(), 400u);
    EXPECT_TRUE(longLine.ends_with("... 414"));
}

// A file that cannot be opened gives no lines.
std::vector<std::string> LinesOf(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(BufferedLogTest, LinesFromManyThreadsStayWholeAndAllAreWritten) {
    test::TempDir dir;
    const auto path = dir.Path() / "log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    {
        BufferedLog log(fd, std::chrono::milliseconds(5), 4096);
        ASSERT_TRUE(log.Start());
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i) {
                    log.Add("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(40, 'x'));
                }
            });
        }
        for (auto& writer : writers) {
            writer.join();
        }
    } // what is still buffered is written here
    ::close(fd);
    const auto lines = LinesOf(path);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
        // Stays -1 when the line ends before its number; the range check then stops the test
        // before next is indexed with it.
        int thread = -1;
        int number = -1;
        std::istringstream fields(line);
        std::string word1, word2, tail;
        fields >> word1 >> thread >> word2 >> number >> tail;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
        EXPECT_EQ(number, next[static_cast<std::size_t>(thread)]++) << line; // whole, and in order per thread
        EXPECT_EQ(tail, std::string(40, 'x')) << line;
    }
}

TEST(BufferedLogTest, ALineIsWrittenSoonWithoutMoreComing) {
    test::TempDir dir;
    const auto path = dir.Path() / "log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
        BufferedLog log(fd, std::chrono::milliseconds(20));
        ASSERT_TRUE(log.Start());
        log.Add("only line");
        // Polls for about 5 s (500 times 10 ms), far beyond the 20 ms given to the log, so a slow
        // machine does not fail the test.
        for (int wait = 0; wait < 500 && LinesOf(path).empty(); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(LinesOf(path), std::vector<std::string>{"only line"}); // while the log still runs
    }
    ::close(fd);
}

} // namespace
} // namespace service
