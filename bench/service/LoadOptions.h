#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// What each simulated launcher does per cycle: fetch the directory, download the list, or
// download a key and save a list with one new top score under it.
enum class LoadMode { Directory, Download, Save };

struct LoadOptions {
    LoadMode mode = LoadMode::Download;
    // The service's ports on 127.0.0.1, one per instance: client i downloads from port i mod N
    // and saves on the next one, so with two instances every save goes to the other one.
    std::vector<std::uint16_t> ports;
    std::string scriptPath = "/"; // folder of the highscore script, as the directory names it
    unsigned connections = 64;    // clients in flight at once
    unsigned threads = 2;         // epoll loops sharing the clients
    std::chrono::milliseconds duration{10000};
    std::uint64_t cycles = 0;                // 0: run for `duration`; else stop after this many cycles
    std::chrono::milliseconds timeout{5000}; // per request, connect to close
    unsigned sourceAddresses = 1;            // clients bind to 127.0.0.1 .. 127.0.0.N in turn
    unsigned rate = 0;                       // cycles a second offered by all clients; 0: back to back
};

struct LoadOptionsResult {
    std::optional<LoadOptions> value;
    std::string error;
    bool help = false;
};

LoadOptionsResult ParseLoadOptions(const std::vector<std::string>& arguments);

std::string LoadUsageText();

const char* ModeName(LoadMode mode);

} // namespace bench
