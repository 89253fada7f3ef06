/*
 * Checks how command line words become a ServiceSettings and which settings the service accepts.
 * ParseCommandLine turns the words into a result that holds either a value or an error;
 * ValidateSettings then answers with an empty string for usable settings or with the reason for
 * refusing them. A line can parse and still be refused by the second step, so the tests keep the
 * two kinds of refusal apart. Some tests follow a value further, into ParseListenAddress,
 * HttpServerOptionsOf or the usage text.
 */
#include "service/ServiceSettings.h"

#include <gtest/gtest.h>

#include <tuple>

namespace service {
namespace {

// An empty command line has to give a complete and valid configuration. The defaults are written
// out as literals, so changing one in the settings fails here until the number is changed in both
// places.
TEST(ServiceSettingsTest, DefaultsServeTheDemo) {
    const auto parsed = ParseCommandLine({});
    // ASSERT rather than EXPECT: the next line dereferences the value, so the test has to stop
    // when there is none.
    ASSERT_TRUE(parsed.value);
    const auto& s = parsed.value->settings;
    EXPECT_EQ(s.listenAddress, "127.0.0.1");
    EXPECT_EQ(s.port, 80);
    EXPECT_EQ(s.database, "./highscores.sqlite");
    EXPECT_EQ(s.publicHost, "localhost");
    // Unset is not the same as port 0: InProcessService, for one, falls back to the port it
    // listens on when publicPort is empty.
    EXPECT_FALSE(s.publicPort);
    EXPECT_EQ(s.scriptPath, "/");
    // 30 * 86400 = 2592000 seconds, 30 days. The 90 days for saves below have to stay at least as
    // long, since ValidateSettings refuses a retention shorter than the key lifetime.
    EXPECT_EQ(s.board.keyTtlSeconds, 30 * 86400);
    EXPECT_EQ(s.board.maxLiveKeys, 1'000'000u);
    EXPECT_EQ(s.board.saveRetentionSeconds, 90 * 86400);
    EXPECT_EQ(s.board.savesPerKeyPerMinute, 5u);
    EXPECT_EQ(s.savesPerAddress.perMinute, 30u);
    EXPECT_EQ(s.pagesPerAddress.perMinute, 120u);
    EXPECT_EQ(s.maxConnections, 10000u);
    EXPECT_EQ(s.connectionsPerAddress, 64u);
    EXPECT_EQ(s.headTimeoutSeconds, 10u);
    EXPECT_EQ(s.stopTimeoutSeconds, 5u);
    // The BadSettings cases start from these defaults, so their refusals mean something only while
    // the unchanged defaults pass.
    EXPECT_EQ(ValidateSettings(s), "");
}

// One line mixes "--flag value" with "--flag=value" and ends in command words. The numbers given
// differ from the defaults, so a flag that is read but not stored shows up.
TEST(ServiceSettingsTest, ReadsFlagsInBothFormsAndCommands) {
    const auto parsed = ParseCommandLine({"--port",
                                          "0",
                                          "--public-port=8080",
                                          "--path",
                                          "",
                                          "--motd",
                                          "Hello there",
                                          "--saves-per-key=2",
                                          "--db",
                                          "x.sqlite",
                                          "--connections-per-address",
                                          "200",
                                          "--max-connections",
                                          "20000",
                                          "--head-timeout",
                                          "3",
                                          "--stop-timeout=7",
                                          "--max-live-keys",
                                          "5000",
                                          "--save-retention",
                                          "9999999",
                                          "--pages-per-address",
                                          "10",
                                          "remove",
                                          "3"});
    ASSERT_TRUE(parsed.value) << parsed.error;
    const auto& line = *parsed.value;
    // Port 0 is a legal value, not a missing one; on binding, the system picks a free port for it.
    EXPECT_EQ(line.settings.port, 0);
    EXPECT_EQ(line.settings.publicPort, 8080);
    // The empty word after --path is its value. It replaces the default "/", and the parser does
    // not take "--motd" for the path instead.
    EXPECT_EQ(line.settings.scriptPath, "");
    EXPECT_EQ(line.settings.motd, "Hello there");
    EXPECT_EQ(line.settings.board.savesPerKeyPerMinute, 2u);
    EXPECT_EQ(line.settings.database, "x.sqlite");
    EXPECT_EQ(line.settings.connectionsPerAddress, 200u);
    EXPECT_EQ(line.settings.maxConnections, 20000u);
    EXPECT_EQ(line.settings.headTimeoutSeconds, 3u);
    EXPECT_EQ(line.settings.stopTimeoutSeconds, 7u);
    EXPECT_EQ(line.settings.board.maxLiveKeys, 5000u);
    EXPECT_EQ(line.settings.board.saveRetentionSeconds, 9999999);
    EXPECT_EQ(line.settings.pagesPerAddress.perMinute, 10u);
    // Words that are neither a flag nor a flag's value are collected in order as the command.
    EXPECT_EQ(line.command, (std::vector<std::string>{"remove", "3"}));
    EXPECT_EQ(line.settings.logFormat, LogFormat::Text);
    EXPECT_EQ(ParseCommandLine({"--log-format", "json"}).value->settings.logFormat, LogFormat::Json);
    // The export's options stay with its words.
    EXPECT_EQ(ParseCommandLine({"export", "--format=csv", "--what", "saves"}).value->command,
              (std::vector<std::string>{"export", "--format", "csv", "--what", "saves"}));
}

// These lines have to fail in the parser already. 65536 is one above the largest 16-bit port and
// -1 one below the smallest, a lone --port lacks its value, 1h has a unit behind the number, and
// JSON shows that the format's name is matched with its case.
TEST(ServiceSettingsTest, RefusesUnknownFlagsAndBadNumbers) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"--bogus", "1"},
                                                                  {"--port", "65536"},
                                                                  {"--port", "-1"},
                                                                  {"--port"},
                                                                  {"--key-ttl", "1h"},
                                                                  {"--log-format", "xml"},
                                                                  {"--log-format", "JSON"}}) {
        EXPECT_FALSE(ParseCommandLine(args).value) << args[0];
    }
}

// One row of the table below: `what` is printed when the case fails, `change` spoils the settings
// in place. A plain function pointer will do because the lambdas capture nothing; one with a
// capture would not convert to it.
struct BadSetting {
    const char* what;
    void (*change)(ServiceSettings&);
};

class BadSettings : public ::testing::TestWithParam<BadSetting> {};

// Applies one case's change to fresh defaults, so no case sees what another has done. The reason
// only has to be non-empty; its wording is not checked here.
TEST_P(BadSettings, AreRefusedAtStart) {
    ServiceSettings s;
    GetParam().change(s);
    EXPECT_NE(ValidateSettings(s), "") << GetParam().what;
}

// Where a rule is a bound, the case sits one step outside it: a motd of 512 bytes is refused while
// AcceptsLongestMotdAndEmptyPath passes 511. Values derived from another setting, such as
// maxConnections + 1, keep that distance when a default changes. The cases are named case0, case1
// and so on because a test name cannot hold the spaces in `what`; the number is the position, so a
// row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSettings,
    ::testing::Values(BadSetting{"motd with ;", [](ServiceSettings& s) { s.motd = "a;b"; }},
                      BadSetting{"motd too long", [](ServiceSettings& s) { s.motd = std::string(512, 'm'); }},
                      BadSetting{"host with a field name", [](ServiceSettings& s) { s.publicHost = "port:1"; }},
                      BadSetting{"host with a space", [](ServiceSettings& s) { s.publicHost = "a b"; }},
                      BadSetting{"empty host", [](ServiceSettings& s) { s.publicHost = ""; }},
                      BadSetting{"host too long", [](ServiceSettings& s) { s.publicHost = std::string(128, 'h'); }},
                      BadSetting{"path without a closing slash", [](ServiceSettings& s) { s.scriptPath = "/scores"; }},
                      BadSetting{"path with a query", [](ServiceSettings& s) { s.scriptPath = "/?x/"; }},
                      BadSetting{"path with a field name", [](ServiceSettings& s) { s.scriptPath = "/motd:/"; }},
                      BadSetting{"zero rate", [](ServiceSettings& s) { s.savesPerAddress.perMinute = 0; }},
                      BadSetting{"zero key lifetime", [](ServiceSettings& s) { s.board.keyTtlSeconds = 0; }},
                      BadSetting{"no connection per address", [](ServiceSettings& s) { s.connectionsPerAddress = 0; }},
                      BadSetting{"more per address than in all",
                                 [](ServiceSettings& s) { s.connectionsPerAddress = s.maxConnections + 1; }},
                      BadSetting{"fewer connections than threads",
                                 [](ServiceSettings& s) {
                                     // The rule relates two settings, so both are set: 3
                                     // connections against 4 threads, whatever the default number
                                     // of threads is.
                                     s.threads = 4;
                                     s.maxConnections = 3;
                                 }},
                      BadSetting{"saves kept shorter than keys live",
                                 [](ServiceSettings& s) { s.board.saveRetentionSeconds = s.board.keyTtlSeconds - 1; }},
                      BadSetting{"no live key", [](ServiceSettings& s) { s.board.maxLiveKeys = 0; }},
                      BadSetting{"no time for a request head", [](ServiceSettings& s) { s.headTimeoutSeconds = 0; }},
                      BadSetting{"zero page rate", [](ServiceSettings& s) { s.pagesPerAddress.perMinute = 0; }},
                      BadSetting{"fewer per network than per address",
                                 [](ServiceSettings& s) { s.connectionsPerNetwork = s.connectionsPerAddress - 1; }},
                      BadSetting{"no time for a head when busy",
                                 [](ServiceSettings& s) { s.busyHeadTimeoutSeconds = 0; }},
                      BadSetting{"longer head deadline when busy",
                                 [](ServiceSettings& s) { s.busyHeadTimeoutSeconds = s.headTimeoutSeconds + 1; }},
                      BadSetting{"connections ending before their first head is due",
                                 [](ServiceSettings& s) { s.connectionLifetimeSeconds = s.headTimeoutSeconds - 1; }},
                      BadSetting{"no request per connection", [](ServiceSettings& s) { s.requestsPerConnection = 0; }},
                      BadSetting{"a burst counted over no time",
                                 [](ServiceSettings& s) { s.board.plausibility.burstWindowSeconds = 0; }},
                      BadSetting{"holding with no room for a held row",
                                 [](ServiceSettings& s) { s.board.plausibility.maxHeldPerAddress = 0; }}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ServiceSettingsTest, ReadsTheConnectionLimits) {
    const auto defaults = ParseCommandLine({});
    ASSERT_TRUE(defaults.value);
    EXPECT_EQ(defaults.value->settings.connectionsPerNetwork, 256u);
    EXPECT_EQ(defaults.value->settings.connectionLifetimeSeconds, 60u);
    EXPECT_EQ(defaults.value->settings.requestsPerConnection, 100u);
    EXPECT_EQ(defaults.value->settings.busyHeadTimeoutSeconds, 2u);
    // Both flag forms appear again, and each number differs from the default checked just above.
    const auto parsed = ParseCommandLine({"--connections-per-network=500", "--connection-lifetime", "30",
                                          "--requests-per-connection", "7", "--busy-head-timeout", "3"});
    ASSERT_TRUE(parsed.value) << parsed.error;
    const auto& s = parsed.value->settings;
    EXPECT_EQ(s.connectionsPerNetwork, 500u);
    EXPECT_EQ(s.connectionLifetimeSeconds, 30u);
    EXPECT_EQ(s.requestsPerConnection, 7u);
    EXPECT_EQ(s.busyHeadTimeoutSeconds, 3u);
    // The new limits also have to fit the ones left at their defaults: 500 per network is not
    // below 64 per address, a lifetime of 30 seconds not below the head timeout of 10, and the
    // busy timeout of 3 not above that 10.
    EXPECT_EQ(ValidateSettings(s), "");
    // Each flag is looked up together with its placeholder, so the usage text has to name both in
    // just this form.
    for (const auto* flag : {"--connections-per-network N", "--connection-lifetime SECONDS",
                             "--requests-per-connection N", "--busy-head-timeout SECONDS"}) {
        EXPECT_NE(UsageText().find(flag), std::string::npos) << flag;
    }
}

TEST(ServiceSettingsTest, ReadsTheBalancersAndTheirListener) {
    const auto parsed = ParseCommandLine({"--trusted-proxy", "192.0.2.0/24", "--trusted-proxy=2001:db8::1, 10.0.0.0/8",
                                          "--forwarded-header", "forwarded", "--proxy-protocol-listen", "[::1]:8081",
                                          "--proxy-header-timeout", "2"});
    ASSERT_TRUE(parsed.value) << parsed.error;
    const auto& s = parsed.value->settings;
    // One address for each entry: the /24 of the first flag, then the single IPv6 address and the
    // /8 from the comma-separated second one. Finding all three shows that a repeated
    // --trusted-proxy adds to the list instead of replacing it.
    for (const auto* address : {"192.0.2.9", "2001:db8::1", "10.9.9.9"}) {
        // The parsed address is dereferenced unchecked, so the list above may hold only texts that
        // ParseIpAddress accepts.
        EXPECT_TRUE(s.trustedProxies.Contains(*ParseIpAddress(address))) << address;
    }
    // Differs from the first network in the third byte, which the 24 bits of the prefix still
    // cover, so no entry matches.
    EXPECT_FALSE(s.trustedProxies.Contains(*ParseIpAddress("192.0.3.9")));
    EXPECT_EQ(s.forwardedHeader, ForwardedHeader::Forwarded);
    EXPECT_EQ(ValidateSettings(s), "");
    // The brackets belong to the flag's text only; the address comes out without them.
    EXPECT_EQ(ParseListenAddress(s.proxyProtocolListen), (std::pair<std::string, std::uint16_t>{"::1", 8081}));
    // The settings have no effect on the HTTP server unless they are carried over into its
    // options, so one timeout and the list of balancers are checked there too.
    const auto options = HttpServerOptionsOf(s, 100);
    EXPECT_EQ(options.proxyHeaderTimeout, std::chrono::seconds(2));
    EXPECT_TRUE(options.trustedProxies.Contains(*ParseIpAddress("10.1.1.1")));

    // Refused by the parser: a network with bits set behind its prefix (the last byte is 7 where
    // /24 wants 0), a host name instead of an address, and a header name it does not know.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--trusted-proxy", "192.0.2.7/24"},
                                                                  {"--trusted-proxy", "proxy.example"},
                                                                  {"--forwarded-header", "x-real-ip"}}) {
        EXPECT_FALSE(ParseCommandLine(args).value) << args[1];
    }
    // These lines parse and are refused only by ValidateSettings. Each comes with a piece of the
    // expected reason, so a refusal for some other cause fails the test. The three middle rows
    // name a balancer, as they would otherwise break the rule of the first row too.
    const std::tuple<std::vector<std::string>, const char*> refused[] = {
        {{"--proxy-protocol-listen", "127.0.0.1:0"}, "name the balancers with --trusted-proxy"},
        {{"--trusted-proxy", "127.0.0.1", "--proxy-protocol-listen", "::1:80"}, "in brackets"},
        {{"--trusted-proxy", "127.0.0.1", "--proxy-protocol-listen", "127.0.0.1"}, "ADDRESS:PORT"},
        {{"--trusted-proxy", "127.0.0.1", "--proxy-protocol-listen", "localhost:80"}, "ADDRESS:PORT"},
        {{"--proxy-header-timeout", "0"}, "1 to 60"},
    };
    for (const auto& [args, why] : refused) {
        const auto line = ParseCommandLine(args);
        // Parsing has to succeed, or the reason looked for next would not come from
        // ValidateSettings.
        ASSERT_TRUE(line.value) << line.error;
        EXPECT_NE(ValidateSettings(line.value->settings).find(why), std::string::npos) << args.back();
    }
    for (const auto* flag : {"--trusted-proxy CIDR", "--forwarded-header NAME", "--proxy-protocol-listen ADDRESS:PORT",
                             "--proxy-header-timeout SECONDS"}) {
        EXPECT_NE(UsageText().find(flag), std::string::npos) << flag;
    }
}

// Flags stand before the command and options after it. Of those behind undo, --since and --until
// stay with the command, while --operator and --reason are taken out into fields of their own.
TEST(ServiceSettingsTest, ReadsThePlausibilityRulesAndTheModerationCommandsOptions) {
    const auto parsed = ParseCommandLine({"--score-ceiling",
                                          "100000",
                                          "--flag-above-top=5",
                                          "--flag-new-rows",
                                          "20",
                                          "--flag-changed-rows",
                                          "off",
                                          "--flag-saves-per-address",
                                          "0",
                                          "--hold-flagged",
                                          "off",
                                          "--max-held-per-address",
                                          "10",
                                          "--db",
                                          "x.sqlite",
                                          "undo",
                                          "--since",
                                          "2026-12-17T09:00:00Z",
                                          "--until=2026-12-17T10:00:00Z",
                                          "--operator",
                                          "alice",
                                          "--reason",
                                          "flood from one address"});
    ASSERT_TRUE(parsed.value) << parsed.error;
    const auto& rules = parsed.value->settings.board.plausibility;
    EXPECT_EQ(rules.scoreCeiling, 100000);
    EXPECT_EQ(rules.aboveTopFactor, 5u);
    EXPECT_EQ(rules.maxNewRows, 20u);
    EXPECT_FALSE(rules.changedRows);
    EXPECT_EQ(rules.burstSaves, 0u);
    EXPECT_FALSE(rules.holdFlagged);
    EXPECT_EQ(rules.maxHeldPerAddress, 10u);
    // A count of 0 for --flag-saves-per-address is accepted, unlike a rate of 0 in
    // savesPerAddress, which BadSettings shows refused.
    EXPECT_EQ(ValidateSettings(parsed.value->settings), "");
    // "--until=..." went in as one word and comes out as two, in the same form as --since.
    EXPECT_EQ(parsed.value->command,
              (std::vector<std::string>{"undo", "--since", "2026-12-17T09:00:00Z", "--until", "2026-12-17T10:00:00Z"}));
    EXPECT_EQ(parsed.value->operatorName, "alice");
    EXPECT_EQ(parsed.value->reason, "flood from one address");
    // Any word but on and off must not pass silently as one of them; "yes" is refused in the
    // parser.
    EXPECT_FALSE(ParseCommandLine({"--hold-flagged", "yes"}).value);
    // The defaults flag nothing a real player does: the rules that need the game's numbers are off.
    const PlausibilitySettings defaults = ServiceSettings{}.board.plausibility;
    // In these three fields 0 means that the rule is off, not a limit of zero.
    EXPECT_EQ(defaults.scoreCeiling, 0);
    EXPECT_EQ(defaults.aboveTopFactor, 0u);
    EXPECT_EQ(defaults.maxNewRows, 0u);
    EXPECT_TRUE(defaults.holdFlagged);
    for (const auto* flag : {"--score-ceiling N", "--flag-above-top FACTOR", "--flag-new-rows N",
                             "--flag-changed-rows on|off", "--flag-saves-per-address N", "--flag-saves-window SECONDS",
                             "--hold-flagged on|off", "--max-held-per-address N", "review [N]", "undo --key K"}) {
        EXPECT_NE(UsageText().find(flag), std::string::npos) << flag;
    }
}

// The accepted side of two rules in BadSettings: 511 bytes is the longest motd, and an empty path
// passes although "/scores" is refused for lacking its closing slash.
TEST(ServiceSettingsTest, AcceptsLongestMotdAndEmptyPath) {
    ServiceSettings s;
    s.motd = std::string(511, 'm');
    s.scriptPath = "";
    EXPECT_EQ(ValidateSettings(s), "");
}

// Each text goes two ways: straight into ParseListenAddress, and through --metrics-listen into
// ValidateSettings. Both have to give the same verdict.
TEST(ServiceSettingsTest, ReadsTheMetricsListenerAsAddressAndPort) {
    // Where `ok` is false, the address and port are only fillers that no expectation reads.
    const struct {
        const char* text;
        bool ok;
        const char* address;
        std::uint16_t port;
    } cases[] = {
        {"127.0.0.1:9464", true, "127.0.0.1", 9464},
        {"0.0.0.0:0", true, "0.0.0.0", 0},
        {"[::1]:9464", true, "::1", 9464},
        {"[::]:80", true, "::", 80},
        {"::1:9464", false, "", 0}, // an IPv6 address without brackets: its port is not known
        {"9464", false, "", 0},
        {":9464", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"[::1:9464", false, "", 0},
        {"[]:9464", false, "", 0},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseListenAddress(c.text);
        EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
        // EXPECT_EQ does not stop the loop, so `parsed` is tested again before it is dereferenced.
        if (c.ok && parsed) {
            EXPECT_EQ(parsed->first, c.address) << c.text;
            EXPECT_EQ(parsed->second, c.port) << c.text;
        }
        const auto line = ParseCommandLine({"--metrics-listen", c.text});
        // The parser takes a malformed address as it stands; judging it is left to
        // ValidateSettings.
        ASSERT_TRUE(line.value);
        const auto why = ValidateSettings(line.value->settings);
        EXPECT_EQ(why.empty(), c.ok) << c.text << ": " << why;
        if (!c.ok) {
            // The full text is compared, so rewording the message means changing it here as well.
            EXPECT_EQ(why, "--metrics-listen takes ADDRESS:PORT, an IPv6 address in brackets ([::1]:9464)");
        }
    }
    // Empty stands for no metrics listener and passes ValidateSettings, as DefaultsServeTheDemo
    // shows; a text that is not empty has to parse.
    EXPECT_TRUE(ParseCommandLine({}).value->settings.metricsListen.empty()); // off unless asked for
}

} // namespace
} // namespace service
