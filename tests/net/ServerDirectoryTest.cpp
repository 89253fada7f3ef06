/*
 * Runs raw server replies through the parser and checks host, port, path and motd, then formats
 * directories and parses them back. The parser finds the tokens and the semicolon by position and
 * cuts out what lies between them, so missing, swapped or repeated tokens give odd but fixed
 * values, which the table records.
 */
#include "net/ServerDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

struct DirectoryCase {
    const char* name;
    std::string reply;
    std::string host;
    std::int32_t port;
    std::string path;
    std::string motd;
};

// GoogleTest finds this by the argument's type, so it must stay in the type's namespace; without
// it a failure would print the raw bytes of the case.
void PrintTo(const DirectoryCase& c, std::ostream* out) {
    *out << c.name;
}

// Must stay above kCases, which is built from it at startup in order of definition.
const std::string kBody = "server:h\nport:80\npath:/p/\nmotd:hi;";

// A token that is not found counts as position -1. With "motd:" missing, its value starts at -1 +
// 5 = 4, so "abcde;" gives "e" and "abcd;" gives nothing. A negative length also gives empty text,
// as when "port:" stands before "server:". One character before the next token is dropped as the
// separator, which is why a carriage return stays on the host. The host is cut to 127 characters
// and the motd to 511; the path of 600 is kept.
const DirectoryCase kCases[] = {
    {"LineFeeds", kBody, "h", 80, "/p/", "hi"},
    {"CarriageReturnsStayOnHostAndPath", "server:h\r\nport:80\r\npath:/p/\r\nmotd:hi;", "h\r", 80, "/p/\r", "hi"},
    {"NoSeparatorAtAll", "server:h port:80 path:/p/ motd:hi;", "h", 80, "/p/", "hi"},
    {"EmptyReply", "", "", 0, "", ""},
    {"NoSemicolon", "server:h\nport:80\npath:/p/\nmotd:hi", "h", 80, "/p/", ""},
    {"TextAfterSemicolon", kBody + "\nignored;", "h", 80, "/p/", "hi"},
    {"SemicolonInHeaderBeforeMotd", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=x\r\n\r\n" + kBody, "h", 80,
     "/p/", ""},
    {"HeadersWithoutTokens", "HTTP/1.1 200 OK\r\nServer: httpd\r\nContent-Length: 34\r\n\r\n" + kBody, "h", 80, "/p/",
     "hi"},
    // A lower-case header named like a token is found first: the host runs from it to "port:".
    {"LowerCaseServerHeader", "HTTP/1.1 200 OK\r\nserver: httpd\r\n\r\n" + kBody, " httpd\r\n\r\nserver:h", 80, "/p/",
     "hi"},
    {"CaseSensitive", "Server:x\nPORT:81\nserver:h\nport:80\npath:/p/\nmotd:hi;", "h", 80, "/p/", "hi"},
    {"PortBeforeServer", "port:80\nserver:h\npath:/p/\nmotd:hi;", "", 80, "/p/", "hi"},
    {"MotdMissing", "server:h\nport:80\npath:/p/\n;", "h", 80, "", "er:h\nport:80\npath:/p/\n"},
    {"MotdMissingSemicolonAt3", "abc;", "", 0, "", ""},
    {"MotdMissingSemicolonAt4", "abcd;", "", 0, "", ""},
    {"MotdMissingSemicolonAt5", "abcde;", "", 0, "", "e"},
    {"ServerMissing", "port:80\npath:/p/\nmotd:hi;", "", 80, "/p/", "hi"},
    {"PortMissing", "server:h\npath:/p/\nmotd:hi;", "", 0, "/p/", "hi"},
    // Without "path:" the path starts at 4 and runs to 5 before "motd:"; the port text is empty.
    {"PathMissing", "server:h\nport:80\nmotd:hi;", "h", 0, "er:h\nport:80", "hi"},
    {"PortWithBlanks", "server:h\nport: 8080\npath:/p/\nmotd:hi;", "h", 8080, "/p/", "hi"},
    {"PortWithoutDigits", "server:h\nport:http\npath:/p/\nmotd:hi;", "h", 0, "/p/", "hi"},
    {"NegativePort", "server:h\nport:-1\npath:/p/\nmotd:hi;", "h", -1, "/p/", "hi"},
    {"EmptyValues", "server:\nport:\npath:\nmotd:;", "", 0, "", ""},
    {"HostOf127Kept", "server:" + std::string(127, 'a') + "\nport:1\npath:/\nmotd:m;", std::string(127, 'a'), 1, "/",
     "m"},
    {"HostOf128Cut", "server:" + std::string(127, 'a') + "b\nport:1\npath:/\nmotd:m;", std::string(127, 'a'), 1, "/",
     "m"},
    {"LongHostCut", "server:" + std::string(400, 'a') + "\nport:1\npath:/\nmotd:m;", std::string(127, 'a'), 1, "/",
     "m"},
    {"MotdOf511Kept", "server:h\nport:1\npath:/\nmotd:" + std::string(511, 'm') + ";", "h", 1, "/",
     std::string(511, 'm')},
    {"LongMotdCut", "server:h\nport:1\npath:/\nmotd:" + std::string(510, 'm') + "xyz;", "h", 1, "/",
     std::string(510, 'm') + "x"},
    {"LongPathKept", "server:h\nport:1\npath:" + std::string(600, 'p') + "\nmotd:m;", "h", 1, std::string(600, 'p'),
     "m"},
};

class ParseServerDirectoryTest : public testing::TestWithParam<DirectoryCase> {};

TEST_P(ParseServerDirectoryTest, CutsValuesByTokenPositions) {
    const DirectoryCase& c = GetParam();
    const net::ServerDirectory directory = net::ParseServerDirectory(c.reply);
    EXPECT_EQ(directory.host, c.host);
    EXPECT_EQ(directory.port, c.port);
    EXPECT_EQ(directory.path, c.path);
    EXPECT_EQ(directory.motd, c.motd);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Replies, ParseServerDirectoryTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DirectoryCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(FormatServerDirectory, ReadsBackUnchanged) {
    // Values that survive the round trip: host and motd stay within 127 and 511 characters, and no
    // motd holds a semicolon, which would end it early. A line feed or colon in it does no harm.
    const net::ServerDirectory directories[] = {
        {"scores.example.org", 80, "/hs/", "Welcome!"},
        {"", 0, "", ""},
        {"127.0.0.1", 65535, "/a/b/c/", "two\nlines: yes"},
        {"h", -1, "/", std::string(511, 'm')},
        {std::string(127, 'a'), 2147483647, std::string(300, 'p'), "m"},
    };
    for (const net::ServerDirectory& d : directories) {
        const net::ServerDirectory back = net::ParseServerDirectory(net::FormatServerDirectory(d));
        EXPECT_EQ(back.host, d.host);
        EXPECT_EQ(back.port, d.port);
        EXPECT_EQ(back.path, d.path);
        EXPECT_EQ(back.motd, d.motd);
    }
    EXPECT_EQ(net::FormatServerDirectory({"h", 80, "/p/", "hi"}), kBody);
}

} // namespace
