/*
 * Turns the command line into a LoadOptions value, an error text or a request for help.
 * ParseLoadOptions splits the arguments into names and values, Apply stores them one at a time,
 * and Check then tests the limits and the rules that span several options. The options are handed
 * out only if every step succeeds, so a half-filled value never reaches the caller.
 */
#include "bench/service/LoadOptions.h"

#include "net/WholeNumber.h"

#include <algorithm>
#include <string_view>

namespace bench {
namespace {

std::optional<LoadMode> ParseMode(std::string_view text) {
    if (text == "directory") {
        return LoadMode::Directory;
    }
    if (text == "download") {
        return LoadMode::Download;
    }
    if (text == "save") {
        return LoadMode::Save;
    }
    return std::nullopt;
}

// Applies one "--name value" pair; false when the value does not fit the option.
bool Apply(LoadOptions& options, std::string_view name, std::string_view value, bool& known) {
    // Stays true for a bad value and is cleared only for an unmatched name, so the caller can word
    // the two errors differently.
    known = true;
    if (name == "mode") {
        const auto mode = ParseMode(value);
        options.mode = mode.value_or(options.mode);
        return mode.has_value();
    }
    if (name == "path") {
        options.scriptPath = std::string(value);
        return true;
    }
    if (name == "port") {
        // A repeated --port replaces the earlier list instead of adding to it.
        options.ports.clear();
        // The bound includes the end of the text, so an empty value or a trailing comma still
        // yields a piece to parse. For "8080,8081" the pieces start at 0 and 5; the next start,
        // 10, is past the length 9 and ends the loop.
        for (std::size_t at = 0; at <= value.size();) {
            const auto comma = std::min(value.find(',', at), value.size());
            const auto port = net::ParseWholeNumber<std::uint16_t>(value.substr(at, comma - at));
            if (!port || *port == 0) {
                return false;
            }
            options.ports.push_back(*port);
            at = comma + 1;
        }
        return true;
    }
    if (name == "duration-ms" || name == "timeout-ms") {
        const auto ms = net::ParseWholeNumber<unsigned>(value);
        (name == "duration-ms" ? options.duration : options.timeout) = std::chrono::milliseconds(ms.value_or(0));
        // Zero is refused here. The 0 stored for unreadable text does no harm, as the caller drops
        // the options on false.
        return ms && *ms != 0;
    }
    if (name == "cycles") {
        const auto count = net::ParseWholeNumber<std::uint64_t>(value);
        options.cycles = count.value_or(0);
        // Unlike the other numbers, zero is accepted, since it selects the duration as the limit.
        return count.has_value();
    }
    // The remaining options share one rule, a whole number above zero, so only the target field
    // differs. A rate of 0 therefore cannot be given; it is reached by leaving the option out.
    unsigned* field = name == "connections" ? &options.connections
                      : name == "threads"   ? &options.threads
                      : name == "sources"   ? &options.sourceAddresses
                      : name == "rate"      ? &options.rate
                                            : nullptr;
    if (field == nullptr) {
        known = false;
        return false;
    }
    const auto count = net::ParseWholeNumber<unsigned>(value);
    *field = count.value_or(0);
    return count && *count != 0;
}

// Returns an empty text when all is well. It runs after the last argument, so the order of the
// options does not matter.
std::string Check(const LoadOptions& options) {
    if (options.ports.empty()) {
        return "--port is required";
    }
    if (options.connections > 4096) {
        return "--connections must be 1 to 4096";
    }
    // Gives each loop at least one client.
    if (options.threads > options.connections) {
        return "--threads must not exceed --connections";
    }
    if (options.sourceAddresses > 254) {
        return "--sources must be 1 to 254";
    }
    if (options.scriptPath.empty() || options.scriptPath.back() != '/') {
        return "--path must end with '/'";
    }
    return {};
}

} // namespace

// Stops at the first problem or help request: help wins over a bad option after it, but not over
// one before it.
LoadOptionsResult ParseLoadOptions(const std::vector<std::string>& arguments) {
    LoadOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            return {std::nullopt, {}, true};
        }
        if (!argument.starts_with("--")) {
            return {std::nullopt, "unexpected argument " + std::string(argument)};
        }
        argument.remove_prefix(2);
        std::string_view name = argument;
        std::string_view value;
        // Only the first equals sign splits, so "--path=/a=b/" gives the value "/a=b/".
        if (const auto equals = argument.find('='); equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // Takes the next argument whatever it looks like, even one that begins with "--", and
            // skips it in the loop.
            value = arguments[++i];
        } else {
            return {std::nullopt, "--" + std::string(name) + " needs a value"};
        }
        bool known = false;
        if (!Apply(options, name, value, known)) {
            return {std::nullopt, (known ? "bad value for --" : "unknown option --") + std::string(name)};
        }
    }
    if (auto why = Check(options); !why.empty()) {
        return {std::nullopt, std::move(why)};
    }
    return {options, {}};
}

// The defaults in this text are written by hand and must be kept equal to the initial values in
// LoadOptions.
std::string LoadUsageText() {
    return R"(usage: highscore_load --port N[,N...] [options]
Loads a highscore service on 127.0.0.1 the way the launcher talks to it: one TCP connection per
request, "GET target HTTP/1.0" and an empty line, zero-padded to the launcher's block, then
reading until the server closes.

options:
  --mode directory|download|save  what each client does (default download); save downloads a key
                                  and then saves the list with one new top score under it
  --port N[,N...]                 the service's port on 127.0.0.1 (required); several: one per instance
                                  of the service, client i downloading from the (i mod count)th
                                  and saving on the next one
  --path PATH                     folder of the highscore script (default /)
  --connections N                 clients in flight at once (default 64)
  --threads N                     event loops running the clients (default 2)
  --duration-ms N                 how long new cycles are started (default 10000)
  --cycles N                      stop after N cycles instead (0: use the duration)
  --timeout-ms N                  bound on one request, connect to close (default 5000)
  --sources N                     spread clients over source addresses 127.0.0.1..127.0.0.N (default 1)
  --rate N                        offer N cycles a second in all, each client on its own schedule
                                  (default: back to back); a request that starts late because its
                                  client was still busy is timed from when it was due
)";
}

const char* ModeName(LoadMode mode) {
    switch (mode) {
    case LoadMode::Directory:
        return "directory";
    case LoadMode::Download:
        return "download";
    case LoadMode::Save:
        return "save";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

} // namespace bench
