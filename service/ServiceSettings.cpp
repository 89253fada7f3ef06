/*
 * Turns the program's arguments into settings, checks them, and derives the HTTP server's options
 * from them. ParseCommandLine looks each service flag up in a table of setters, which convert one
 * value and store it in the settings. Rules that span several flags wait for ValidateSettings,
 * because flags may come in any order and a limit can only be compared once both sides are known.
 * ParseCommandLine does not call it, so the caller has to run it on the result before using the
 * settings. Refusals are plain messages for the user, and an empty string means that nothing was
 * refused.
 */
#include "service/ServiceSettings.h"

#include "net/Requests.h"
#include "net/ServerDirectory.h"
#include "net/WholeNumber.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string_view>
#include <type_traits>

namespace service {
namespace {

constexpr std::size_t kMaxLiveKeysLimit = 100'000'000;
constexpr unsigned kMaxConnectionsLimit = 1'000'000;

// Options of the moderation commands, not of the service.
constexpr std::array<std::string_view, 8> kCommandOptions{"address", "key",    "rule",   "since",
                                                          "until",   "action", "format", "what"};

// Field names of the directory document. A host or path that contained one could be read as the
// start of another field, so ValidateSettings refuses them.
constexpr std::array<std::string_view, 4> kDirectoryTokens{"server:", "port:", "path:", "motd:"};

// Returns the first field name found, in the table's order, else ";" if there is one, else an
// empty string; the callers only test for empty. The search matches anywhere in the text, so
// "report:1" yields "port:".
std::string TokenIn(std::string_view text) {
    for (const auto token : kDirectoryTokens) {
        if (text.find(token) != std::string_view::npos) {
            return std::string(token);
        }
    }
    if (text.find(';') != std::string_view::npos) {
        return ";";
    }
    return {};
}

using Setter = std::function<bool(ServiceSettings&, std::string_view)>;

// The part of the settings a flag's field sits in: the settings themselves, the board's rules,
// or their plausibility rules.
template <typename Part> Part& PartOf(ServiceSettings& s) {
    // The branches need if constexpr: each returns a different type, and a plain if would have to
    // compile all three for every Part.
    if constexpr (std::is_same_v<Part, ServiceSettings>) {
        return s;
    } else if constexpr (std::is_same_v<Part, BoardRules>) {
        return s.board;
    } else {
        // A field of any other struct stops the build here, so a new settings group needs its own
        // branch above.
        static_assert(std::is_same_v<Part, PlausibilitySettings>);
        return s.board.plausibility;
    }
}

// Both template arguments come from the member pointer: &BoardRules::keyTtlSeconds gives Part =
// BoardRules, and PartOf then picks s.board. The text is parsed as the field's own type, so the
// assignment never narrows a value. Text that does not parse leaves the field as it was and
// returns false, which ParseCommandLine reports as a bad value.
template <typename Number, typename Part> Setter NumberSetter(Number Part::*field) {
    return [field](ServiceSettings& s, std::string_view v) {
        const auto value = net::ParseWholeNumber<Number>(v);
        if (value) {
            PartOf<Part>(s).*field = *value;
        }
        return value.has_value();
    };
}

// A rate sits one level deeper than the other numbers, inside a RateLimit, which is why
// NumberSetter cannot reach it.
Setter RateSetter(RateLimit ServiceSettings::*field) {
    return [field](ServiceSettings& s, std::string_view v) {
        const auto value = net::ParseWholeNumber<std::uint32_t>(v);
        if (value) {
            (s.*field).perMinute = *value;
        }
        return value.has_value();
    };
}

// Takes exactly "on" or "off"; "ON", "1" or an empty value is refused and the switch keeps its
// state.
Setter SwitchSetter(bool PlausibilitySettings::*field) {
    return [field](ServiceSettings& s, std::string_view v) {
        if (v != "on" && v != "off") {
            return false;
        }
        s.board.plausibility.*field = v == "on";
        return true;
    };
}

// Accepts every text, the empty one included, so "--path=" clears the path. What the text may hold
// is checked later, in ValidateSettings and its helpers.
Setter TextSetter(std::string ServiceSettings::*field) {
    return [field](ServiceSettings& s, std::string_view v) {
        s.*field = std::string(v);
        return true;
    };
}

// The table is built on the first call and shared by the later ones; the language makes that first
// construction thread-safe. std::less<> lets find take a string_view without building a string.
// Most setters overwrite, so the last of two equal flags wins, whereas trusted-proxy hands each
// value to Add. A new flag needs an entry here, a line in UsageText and, if its range is limited,
// a check in ValidateSettings.
const std::map<std::string, Setter, std::less<>>& Setters() {
    static const std::map<std::string, Setter, std::less<>> setters{
        {"listen", TextSetter(&ServiceSettings::listenAddress)},
        {"port", NumberSetter(&ServiceSettings::port)},
        {"db", TextSetter(&ServiceSettings::database)},
        {"db-connections", NumberSetter(&ServiceSettings::databaseConnections)},
        {"public-host", TextSetter(&ServiceSettings::publicHost)},
        {"public-port",
         [](ServiceSettings& s, std::string_view v) {
             // Parsed explicitly as a 16-bit number instead of through the field's type, as
             // NumberSetter would do. The field is written only on success.
             const auto value = net::ParseWholeNumber<std::uint16_t>(v);
             if (value) {
                 s.publicPort = *value;
             }
             return value.has_value();
         }},
        {"path", TextSetter(&ServiceSettings::scriptPath)},
        {"motd", TextSetter(&ServiceSettings::motd)},
        {"key-ttl", NumberSetter(&BoardRules::keyTtlSeconds)},
        {"max-live-keys", NumberSetter(&BoardRules::maxLiveKeys)},
        {"save-retention", NumberSetter(&BoardRules::saveRetentionSeconds)},
        {"saves-per-key", NumberSetter(&BoardRules::savesPerKeyPerMinute)},
        {"saves-per-address", RateSetter(&ServiceSettings::savesPerAddress)},
        {"downloads-per-address", RateSetter(&ServiceSettings::downloadsPerAddress)},
        {"pages-per-address", RateSetter(&ServiceSettings::pagesPerAddress)},
        {"threads", NumberSetter(&ServiceSettings::threads)},
        {"max-connections", NumberSetter(&ServiceSettings::maxConnections)},
        {"connections-per-address", NumberSetter(&ServiceSettings::connectionsPerAddress)},
        {"connections-per-network", NumberSetter(&ServiceSettings::connectionsPerNetwork)},
        {"connection-lifetime", NumberSetter(&ServiceSettings::connectionLifetimeSeconds)},
        {"requests-per-connection", NumberSetter(&ServiceSettings::requestsPerConnection)},
        {"busy-head-timeout", NumberSetter(&ServiceSettings::busyHeadTimeoutSeconds)},
        {"head-timeout", NumberSetter(&ServiceSettings::headTimeoutSeconds)},
        {"connection-timeout", NumberSetter(&ServiceSettings::connectionTimeoutSeconds)},
        {"linger-ms", NumberSetter(&ServiceSettings::lingerMilliseconds)},
        {"stop-timeout", NumberSetter(&ServiceSettings::stopTimeoutSeconds)},
        {"trusted-proxy", [](ServiceSettings& s, std::string_view v) { return s.trustedProxies.Add(v); }},
        {"forwarded-header",
         [](ServiceSettings& s, std::string_view v) {
             // Exact lower-case names only. With other values turned away here, the choice below
             // needs to tell just two cases apart.
             if (v != "x-forwarded-for" && v != "forwarded") {
                 return false;
             }
             s.forwardedHeader = v == "forwarded" ? ForwardedHeader::Forwarded : ForwardedHeader::XForwardedFor;
             return true;
         }},
        {"proxy-protocol-listen", TextSetter(&ServiceSettings::proxyProtocolListen)},
        {"proxy-header-timeout", NumberSetter(&ServiceSettings::proxyHeaderTimeoutSeconds)},
        {"log-format",
         [](ServiceSettings& s, std::string_view v) {
             // Same pattern as forwarded-header: refuse unknown words first, then choose between
             // the two that remain.
             if (v != "text" && v != "json") {
                 return false;
             }
             s.logFormat = v == "json" ? LogFormat::Json : LogFormat::Text;
             return true;
         }},
        {"metrics-listen", TextSetter(&ServiceSettings::metricsListen)},
        {"backup-dir", TextSetter(&ServiceSettings::backupFolder)},
        {"backup-every", NumberSetter(&ServiceSettings::backupEverySeconds)},
        {"backup-keep", NumberSetter(&ServiceSettings::backupKeep)},
        {"score-ceiling", NumberSetter(&PlausibilitySettings::scoreCeiling)},
        {"flag-above-top", NumberSetter(&PlausibilitySettings::aboveTopFactor)},
        {"flag-new-rows", NumberSetter(&PlausibilitySettings::maxNewRows)},
        {"flag-changed-rows", SwitchSetter(&PlausibilitySettings::changedRows)},
        {"flag-saves-per-address", NumberSetter(&PlausibilitySettings::burstSaves)},
        {"flag-saves-window", NumberSetter(&PlausibilitySettings::burstWindowSeconds)},
        {"hold-flagged", SwitchSetter(&PlausibilitySettings::holdFlagged)},
        {"max-held-per-address", NumberSetter(&PlausibilitySettings::maxHeldPerAddress)},
    };
    return setters;
}

// A socket bound to one of these listens on all addresses of its family, so it also collides with
// a specific address on the same port.
bool IsWildcard(std::string_view address) {
    return address == "0.0.0.0" || address == "::";
}

// The metrics and health never share a public port (the players' or the PROXY protocol's): a
// client of the board must not reach them.
std::string MetricsRefusal(const ServiceSettings& s) {
    // An empty flag means that no metrics are served, so there is nothing to compare.
    if (s.metricsListen.empty()) {
        return {};
    }
    const auto metrics = ParseListenAddress(s.metricsListen);
    if (!metrics) {
        return "--metrics-listen takes ADDRESS:PORT, an IPv6 address in brackets ([::1]:9464)";
    }
    // The players' address is in the list from the start. The PROXY protocol's joins only if it
    // parses; an unset flag is empty, has no colon, and so yields no entry.
    std::vector<std::pair<std::string, std::uint16_t>> publicPorts{{s.listenAddress, s.port}};
    if (const auto proxy = ParseListenAddress(s.proxyProtocolListen)) {
        publicPorts.push_back(*proxy);
    }
    const auto& [address, port] = *metrics;
    for (const auto& [publicAddress, publicPort] : publicPorts) {
        const bool sameFamily =
            (address.find(':') != std::string::npos) == (publicAddress.find(':') != std::string::npos);
        if (port != 0 && port == publicPort &&
            (address == publicAddress || (sameFamily && (IsWildcard(address) || IsWildcard(publicAddress))))) {
            return "--metrics-listen " + s.metricsListen + " is a public port (" + publicAddress + ":" +
                   std::to_string(publicPort) +
                   "): give the metrics a port of their own, reachable by the operators only (for example "
                   "--metrics-listen 127.0.0.1:9464)";
        }
    }
    return {};
}

// Scheduled backups need all three flags, of a SQLite file, into a folder that is there.
std::string BackupRefusal(const ServiceSettings& s) {
    // All three unset is the normal state without scheduled backups; it returns before the folder
    // is looked at.
    if (s.backupFolder.empty() && s.backupEverySeconds == 0 && s.backupKeep == 0) {
        return {};
    }
    // Past the check above at least one flag is set, so any gap means a half-finished setup. A
    // folder given with --backup-every 3600 but no --backup-keep ends here, as does an explicit 0.
    if (s.backupFolder.empty() || s.backupEverySeconds == 0 || s.backupKeep == 0) {
        return "--backup-dir, --backup-every and --backup-keep go together: give all three (--backup-every and "
               "--backup-keep at least 1), or none for no scheduled backups";
    }
    // The scheme decides the kind of database: PostgreSQL accepts both spellings, and anything
    // else is taken as a SQLite file name.
    if (s.database.starts_with("postgresql://") || s.database.starts_with("postgres://")) {
        return "--backup-dir backs up a SQLite file: back up a PostgreSQL database with pg_dump (see the README)";
    }
    // With the error code the lookup does not throw: a path that cannot be examined counts as no
    // folder and gets the same message as a missing one.
    std::error_code code;
    if (!std::filesystem::is_directory(s.backupFolder, code)) {
        return "--backup-dir " + s.backupFolder + " is not a folder: create it, writable by the service";
    }
    return {};
}

// "2592000, 30 days": a default lifetime in seconds as the flag takes it and as people count it.
std::string InDays(std::int64_t seconds) {
    // Integer division drops a part of a day: 2592000 / 86400 is exactly 30, but 129600 would read
    // "1 days". Defaults that are whole days keep the help text exact.
    constexpr std::int64_t kDay = 24 * 60 * 60;
    return std::to_string(seconds) + ", " + std::to_string(seconds / kDay) + " days";
}

// A rule's default: 0 turns the rule off.
template <typename Number> std::string NumberOrOff(Number value) {
    return value == 0 ? std::string("off") : std::to_string(value);
}

std::string OnOrOff(bool on) {
    return on ? "on" : "off";
}

} // namespace

// Walks the arguments once and sorts them into settings, command words, and the operator and
// reason texts. The settings start at their defaults, and flags overwrite them in the order given.
// The first problem ends the walk with no command line and a message; on success the message is
// empty. --help only sets a mark, so an unknown flag after it is still reported.
CommandLineResult ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Tested before the general "--" case because help takes no value; otherwise it would
        // swallow the next argument or fail as the last one.
        if (argument == "--help" || argument == "-h") {
            line.help = true;
            continue;
        }
        // Words keep their order, since a command's meaning depends on it: "remove 3" becomes
        // "remove", "3". Flags may stand before, between or after them.
        if (!argument.starts_with("--")) {
            line.command.emplace_back(argument);
            continue;
        }
        std::string_view name = argument.substr(2);
        std::string value;
        if (const auto equals = name.find('='); equals != std::string_view::npos) {
            value = std::string(name.substr(equals + 1));
            name = name.substr(0, equals);
        } else if (i + 1 < arguments.size()) {
            // Moves the index past the value so that the loop does not read it again as a word.
            // The next argument is taken whatever it looks like, even if it begins with "--".
            // `argument` and `name` still view the flag itself, as only the index changes.
            value = arguments[++i];
        } else {
            return {std::nullopt, "--" + std::string(name) + " needs a value"};
        }
        // A moderation command's own options stay with its words.
        if (std::ranges::find(kCommandOptions, name) != kCommandOptions.end()) {
            // Both ways of writing an option reach the command as two entries: "--key=5" is cut
            // after 2 + 3 characters to "--key" and followed by "5", just like "--key 5".
            line.command.emplace_back(argument.substr(0, 2 + name.size()));
            line.command.push_back(value);
            continue;
        }
        // These two belong to the command line, not to the settings, so they have no entry in the
        // setter table and must be caught before the lookup.
        if (name == "operator" || name == "reason") {
            (name == "operator" ? line.operatorName : line.reason) = value;
            continue;
        }
        const auto setter = Setters().find(name);
        if (setter == Setters().end()) {
            return {std::nullopt, "unknown option --" + std::string(name)};
        }
        // The setter writes straight into line.settings. That is harmless on failure, because the
        // return below gives up the whole line.
        if (!setter->second(line.settings, value)) {
            return {std::nullopt, "bad value for --" + std::string(name) + ": " + value};
        }
    }
    return {line, {}};
}

// Returns the message of the first broken rule, so a user with several mistakes sees them one at a
// time. The order matters: several checks use a value that an earlier one has already bounded. The
// call is not a pure calculation, as the backup check looks at the file system.
std::string ValidateSettings(const ServiceSettings& s) {
    // The host is written into the directory document, hence the limits on its length here and on
    // its content below.
    if (s.publicHost.empty() || s.publicHost.size() > net::kMaxServerHostLength) {
        return "--public-host must hold 1 to " + std::to_string(net::kMaxServerHostLength) + " bytes";
    }
    if (!net::IsSafeRequestTarget(s.publicHost) || !TokenIn(s.publicHost).empty()) {
        return "--public-host must not hold spaces, control bytes, ';' or a directory field name";
    }
    // The router appends the script's file name directly to this path: "games/" gives
    // "/games/highscore2.php", but "games" would give "/gameshighscore2.php".
    if (!s.scriptPath.empty() && s.scriptPath.back() != '/') {
        return "--path must be empty or end with '/'";
    }
    // Beyond the host's rules, the path must not hold characters with a meaning of their own in a
    // URL: '?' starts the query, '#' the fragment and '%' an escape. The route is compared with
    // the path of each request, so it has to be plain text.
    if (!net::IsSafeRequestTarget(s.scriptPath) || !TokenIn(s.scriptPath).empty() ||
        s.scriptPath.find_first_of("?#%&") != std::string::npos) {
        return "--path must not hold spaces, control bytes, '?', '#', '%', '&', ';' or a directory field name";
    }
    if (s.motd.size() > net::kMaxMotdLength) {
        return "--motd must hold at most " + std::to_string(net::kMaxMotdLength) + " bytes";
    }
    // Spaces are allowed here, unlike in the host and path, since the message is free text. A ';'
    // is refused in all three.
    if (s.motd.find(';') != std::string::npos || s.motd.find('\0') != std::string::npos) {
        return "--motd must not hold ';' or a zero byte";
    }
    const BoardRules& board = s.board;
    if (board.keyTtlSeconds <= 0) {
        return "--key-ttl must be positive";
    }
    if (board.maxLiveKeys == 0 || board.maxLiveKeys > kMaxLiveKeysLimit) {
        return "--max-live-keys must be 1 to " + std::to_string(kMaxLiveKeysLimit);
    }
    // The lifetime is known to be positive by now, so this makes the retention positive too.
    // Raising --key-ttl above the retention therefore means raising --save-retention with it.
    if (board.saveRetentionSeconds < board.keyTtlSeconds) {
        return "--save-retention must be at least --key-ttl: what a live key saved stays on record while it can still "
               "save";
    }
    // Zero does not mean unlimited for these, in contrast to the plausibility rules, where 0 turns
    // a rule off.
    if (board.savesPerKeyPerMinute == 0 || s.savesPerAddress.perMinute == 0 || s.downloadsPerAddress.perMinute == 0 ||
        s.pagesPerAddress.perMinute == 0) {
        return "rate limits must be positive";
    }
    // One connection is set apart for the saves, so two is the least that leaves one for
    // everything else. The range is checked for a SQLite database as well.
    if (s.databaseConnections < 2 || s.databaseConnections > 64) {
        return "--db-connections must be 2 to 64";
    }
    if (s.threads == 0 || s.threads > 64) {
        return "--threads must be 1 to 64";
    }
    // Threads are at least 1 here, so the connection limit is too. HttpServerOptionsOf keeps the
    // same lower bound for each server it describes.
    if (s.maxConnections < s.threads || s.maxConnections > kMaxConnectionsLimit) {
        return "--max-connections must be --threads to " + std::to_string(kMaxConnectionsLimit);
    }
    if (s.connectionsPerAddress == 0 || s.connectionsPerAddress > s.maxConnections) {
        return "--connections-per-address must be 1 to --max-connections";
    }
    // Comes before the checks on --busy-head-timeout and --connection-lifetime, which use the head
    // timeout as a bound: at 0, no busy timeout could satisfy 1 to --head-timeout.
    if (s.headTimeoutSeconds == 0 || s.connectionTimeoutSeconds == 0) {
        return "--head-timeout and --connection-timeout must be positive";
    }
    // Raising one limit can require the other: with the network limit at its default of 256,
    // --connections-per-address 300 is refused until --connections-per-network is raised as well.
    if (s.connectionsPerNetwork < s.connectionsPerAddress) {
        return "--connections-per-network must be at least --connections-per-address: a network holds at least "
               "one address";
    }
    // The busy timeout is meant to be the stricter one. Lowering --head-timeout to 1 alone fails,
    // because the busy default of 2 is then the longer; both have to be lowered.
    if (s.busyHeadTimeoutSeconds == 0 || s.busyHeadTimeoutSeconds > s.headTimeoutSeconds) {
        return "--busy-head-timeout must be 1 to --head-timeout";
    }
    // With the default lifetime of 60, --head-timeout 90 needs a longer --connection-lifetime
    // beside it.
    if (s.connectionLifetimeSeconds < s.headTimeoutSeconds) {
        return "--connection-lifetime must be at least --head-timeout, or a slow first request could never "
               "be answered";
    }
    if (s.requestsPerConnection == 0) {
        return "--requests-per-connection must be at least 1";
    }
    // Only the top is bounded, at one minute; 0 is accepted. The same holds for --stop-timeout
    // below, in seconds.
    if (s.lingerMilliseconds > 60000) {
        return "--linger-ms must be at most 60000";
    }
    if (s.stopTimeoutSeconds > 600) {
        return "--stop-timeout must be at most 600";
    }
    // Must run before MetricsRefusal, which silently leaves out a PROXY protocol address that does
    // not parse. Checked here first, a mistyped one is reported instead of dropping out of the
    // comparison.
    if (!s.proxyProtocolListen.empty() && !ParseListenAddress(s.proxyProtocolListen)) {
        return "--proxy-protocol-listen takes ADDRESS:PORT, an IPv6 address in brackets ([::1]:8081)";
    }
    if (!s.proxyProtocolListen.empty() && s.trustedProxies.Empty()) {
        return "--proxy-protocol-listen takes connections from trusted proxies only: name the balancers with "
               "--trusted-proxy";
    }
    // Checked even when no PROXY protocol port is set, so a bad value is reported before anyone
    // turns that port on.
    if (s.proxyHeaderTimeoutSeconds == 0 || s.proxyHeaderTimeoutSeconds > 60) {
        return "--proxy-header-timeout must be 1 to 60";
    }
    // The backup and metrics helpers return their own messages, which are passed on unchanged; an
    // empty one lets the checks go on.
    if (const auto why = BackupRefusal(s); !why.empty()) {
        return why;
    }
    if (const auto why = MetricsRefusal(s); !why.empty()) {
        return why;
    }
    // The window matters only while the burst rule runs. With --flag-saves-per-address 0 any
    // window is accepted, since nothing is counted in it.
    if (board.plausibility.burstSaves > 0 && board.plausibility.burstWindowSeconds <= 0) {
        return "--flag-saves-window must be positive while --flag-saves-per-address is on";
    }
    if (board.plausibility.maxHeldPerAddress == 0 && board.plausibility.holdFlagged) {
        return "--max-held-per-address must be at least 1 while --hold-flagged is on (use --hold-flagged off "
               "to show flagged rows at once)";
    }
    return {};
}

// Builds the text from raw strings with defaults spliced in between. Only the defaults taken from
// BoardRules and its plausibility rules follow the code; others, such as port 80 or 2 threads, are
// written out in the text and have to be edited together with the settings.
std::string UsageText() {
    const BoardRules board;
    const PlausibilitySettings& rules = board.plausibility;
    // A raw string ends at a closing parenthesis followed by a quote, so the text itself must not
    // contain that pair. The parenthesis at the start of each later piece is text: it closes the
    // "(default " that the piece before left open, around the value between them.
    return R"(usage: highscore-service [options]                 serve the board
       highscore-service [--db DB] board                 print the board, rank 1 first
       highscore-service [--db DB] remove RANK           remove the entry at RANK (1 = top)
       highscore-service [--db DB] recent-saves [N]      print the last N accepted saves (1 to 1000, default 20)
       highscore-service --db FILE backup OUT            a consistent copy of a SQLite database while it serves
       highscore-service --db FILE restore BACKUP        put a backup in place of the database; stop the
                                                         service first (BACKUP not a number, else ./BACKUP)
       highscore-service [--db DB] export --format json|csv [--what board|saves]
                                                         write the board (rank, name, score, arrival time;
                                                         default) or the kept saves to standard output;
                                                         names' bytes as characters U+0000 to U+00FF
       highscore-service [--db DB] import FILE           load a board written by export --format json into
                                                         an empty database of either kind (CSV is not read)

moderation (each change recorded in the audit log with --operator NAME, default the login name,
and --reason TEXT):
       highscore-service review [N]                      flagged saves waiting, oldest first (default 50)
       highscore-service approve SAVE                    show a held save's rows
       highscore-service reject SAVE                     drop a flagged save's rows
       highscore-service reject [--key K] [--address A] [--rule RULE]
                                                         drop the rows of every waiting save they pick
       highscore-service hide RANK                       take a row off the board, kept; the board refills
       highscore-service hidden                          list hidden rows
       highscore-service restore ROW                     put a hidden row back at its rank
       highscore-service undo --key K | --address A | --since TIME --until TIME
                                                         hide every row a key, an address or a window
                                                         (UTC, 2026-12-17T09:30:00Z) added, as one action
       highscore-service restore --action N              put back what action N hid
       highscore-service remove RANK                     delete the row at RANK for good
       highscore-service audit [N]                       the last N actions (default 50)

options:
  --listen ADDRESS             address to listen on (default 127.0.0.1)
  --port N                     port to listen on; 0 picks a free one (default 80)
  --db DB                      a SQLite file (default ./highscores.sqlite), or a PostgreSQL database
                               as postgresql://[USER@]HOST[:PORT]/NAME[?PARAMETERS] (the password
                               from PGPASSFILE or PGPASSWORD, not the URI); several services may
                               share a PostgreSQL database
  --db-connections N           PostgreSQL: connections to the database, one of them for the saves
                               (default 4, 2 to 64)
  --public-host HOST           host of the highscore script named in the directory (default localhost)
  --public-port N              port named in the directory (default: the port listened on)
  --path PATH                  folder of the highscore script, empty or ending in '/' (default /)
  --motd TEXT                  message of the day, at most 511 bytes, no ';'
  --key-ttl SECONDS            how long a download key accepts saves (default )" +
           InDays(board.keyTtlSeconds) + R"()
  --max-live-keys N            keys kept at once; beyond it the oldest are forgotten (default )" +
           std::to_string(board.maxLiveKeys) + R"()
  --save-retention SECONDS     how long the record of a save is kept, at least --key-ttl
                               (default )" +
           InDays(board.saveRetentionSeconds) + R"()
  --saves-per-key N            saves allowed per live key per minute, counted in the database (default )" +
           std::to_string(board.savesPerKeyPerMinute) + R"()
  --saves-per-address N        saves allowed per client address per minute, in this service (default 30)
  --downloads-per-address N    downloads allowed per client address per minute, in this service (default 60)
  --pages-per-address N        board pages (/ and /board.json together), and directory documents,
                               per client address per minute (default 120 each)
  --threads N                  event loops serving the connections (default 2)
  --max-connections N          connections held open at once from all clients (default 10000)
  --connections-per-address N  connections one client address may hold open at once (default 64)
  --connections-per-network N  connections one /24 (IPv4) or /56 (IPv6) may hold open at once,
                               at least --connections-per-address (default 256)
  --connection-lifetime SECONDS
                               no request is taken on a connection older than this; an idle one
                               is closed then; at least --head-timeout (default 60)
  --requests-per-connection N  a kept connection is closed after the answer to this many (default 100)
  --head-timeout SECONDS       a request must be in whole this long after its connection started,
                               or after the answer before it (default 10)
  --busy-head-timeout SECONDS  the same while more than 80% of --max-connections are open; idle kept
                               connections are then closed to make room (default 2)
  --connection-timeout SECONDS idle connections are cut after this (default 10)
  --linger-ms N                how long a closed connection drains what the client still sends (default 2000)
  --stop-timeout SECONDS       on SIGTERM or SIGINT, how long answers still due may take (default 5)
  --trusted-proxy CIDR         a load balancer, or a block of them (192.0.2.0/24, 2001:db8::/64, or one
                               address); may be repeated. Only their requests' --forwarded-header is
                               read for the client's address (the last hop not itself trusted); they
                               are held to no per-address or per-network connection cap
  --forwarded-header NAME      x-forwarded-for or forwarded (for=), the one the balancers write: they
                               pass on the other as the player sent it (default x-forwarded-for)
  --proxy-protocol-listen ADDRESS:PORT
                               also listen there for TCP balancers that send the PROXY protocol
                               (version 1 or 2) header; only from --trusted-proxy peers, others are
                               closed at once (IPv6 as [::1]:8081; port 0 picks a free one)
  --proxy-header-timeout SECONDS
                               a PROXY protocol header must be in whole this long after the
                               connection (default 5, 1 to 60)
  --log-format text|json       the lines on standard error while serving (requests, start, stop,
                               backups): text, or one JSON object a line with time, level, event,
                               message and the event's fields (default text)
  --metrics-listen ADDRESS:PORT
                               serve /metrics (Prometheus), /healthz and /readyz there, never on
                               the public port; [IPv6]:PORT for IPv6 (default: not served)
  --backup-dir DIR             with a SQLite database: a backup into DIR every --backup-every SECONDS,
  --backup-every SECONDS       named by UTC time (highscores-20261217T093000Z.sqlite), keeping the
  --backup-keep N              newest N; all three or none (default none)

plausibility rules, checked on every save (0 or off turns one off; RULE names for reject --rule):
  --score-ceiling N            score-ceiling: a new score above N (default )" +
           NumberOrOff(rules.scoreCeiling) + R"()
  --flag-above-top FACTOR      above-top: a new score more than FACTOR times the board's top (default )" +
           NumberOrOff(rules.aboveTopFactor) + R"()
  --flag-new-rows N            many-rows: more than N new rows in one save (default )" +
           NumberOrOff(rules.maxNewRows) + R"()
  --flag-changed-rows on|off   changed-rows: rows above the upload's lowest that its key was handed
                               are missing or changed (default )" +
           OnOrOff(rules.changedRows) + R"()
  --flag-saves-per-address N   save-burst: more than N saves from one address or /64 within
  --flag-saves-window SECONDS  the window, counted by this service (default )" +
           NumberOrOff(rules.burstSaves) + " in " + std::to_string(rules.burstWindowSeconds) + R"()
  --hold-flagged on|off        keep a flagged save's new rows off the board until approved; off shows
                               them at once and only lists the save for review (default )" +
           OnOrOff(rules.holdFlagged) + R"()
  --max-held-per-address N     held rows one address may leave waiting; its further flagged saves'
                               rows are dropped (default )" +
           NumberOrOff(rules.maxHeldPerAddress) + R"()
  --help                       this text
)";
}

// Splits "ADDRESS:PORT" and returns the address without brackets: "[::1]:8081" gives "::1" and
// 8081. MetricsRefusal relies on that form when it compares addresses. Empty text has no colon and
// gives nothing, so an unset flag needs no special case. Port 0 is accepted and left to the
// caller.
std::optional<std::pair<std::string, std::uint16_t>> ParseListenAddress(std::string_view text) {
    // The last colon is the one before the port; an IPv6 address has others further left.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    auto address = text.substr(0, colon);
    const auto port = net::ParseWholeNumber<std::uint16_t>(text.substr(colon + 1));
    if (address.starts_with('[') && address.ends_with(']')) {
        // The two tests need different characters, so the address has at least two here and size()
        // - 2 cannot wrap around.
        address = address.substr(1, address.size() - 2);
    } else if (address.find(':') != std::string_view::npos) {
        return std::nullopt; // an IPv6 address without brackets: where its port starts is unclear
    }
    // The port was parsed above but is judged only here, together with the address; either one
    // failing refuses the whole text.
    if (!port || !ParseIpAddress(address)) {
        return std::nullopt;
    }
    return std::pair{std::string(address), *port};
}

// Expects settings that passed ValidateSettings. `connections` is the limit for the one server
// being described and may differ from --max-connections, so the limits that depend on it are
// fitted again below. The timeouts turn from plain numbers into durations with their unit, except
// connectionTimeoutSeconds, which stays a number.
HttpServerOptions HttpServerOptionsOf(const ServiceSettings& settings, unsigned connections) {
    HttpServerOptions options;
    options.threads = settings.threads;
    options.headTimeout = std::chrono::seconds(settings.headTimeoutSeconds);
    options.busyHeadTimeout = std::chrono::seconds(settings.busyHeadTimeoutSeconds);
    options.connectionLifetime = std::chrono::seconds(settings.connectionLifetimeSeconds);
    options.requestsPerConnection = settings.requestsPerConnection;
    // Never fewer connections than threads: with connections = 1 and 2 threads the limit becomes
    // 2.
    options.connectionLimit = std::max(connections, settings.threads);
    // A share cannot exceed the whole: for a server with 16 connections, the defaults of 64 per
    // address and 256 per network both become 16. As both are cut at the same bound, the network
    // limit stays at least as large as the address limit.
    options.perAddressConnectionLimit = std::min(settings.connectionsPerAddress, options.connectionLimit);
    options.perNetworkConnectionLimit = std::min(settings.connectionsPerNetwork, options.connectionLimit);
    options.connectionTimeoutSeconds = settings.connectionTimeoutSeconds;
    options.linger = std::chrono::milliseconds(settings.lingerMilliseconds);
    options.trustedProxies = settings.trustedProxies;
    options.forwardedHeader = settings.forwardedHeader;
    options.proxyHeaderTimeout = std::chrono::seconds(settings.proxyHeaderTimeoutSeconds);
    options.logFormat = settings.logFormat;
    return options;
}

} // namespace service
