#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace service {

// One line per request: UTC time, client, method, path, status ("-" when the server answered
// on its own before the request reached the router). The query is left out, so keys never
// reach the log; bytes outside printable ASCII are written as \xNN.
std::string FormatLogLine(std::chrono::system_clock::time_point when, std::string_view client,
                          std::string_view method, std::string_view rawTarget, std::optional<unsigned> status);

// Writes one line to standard error in a single call, so lines of parallel requests do not mix.
void WriteLogLine(const std::string& line);

} // namespace service
