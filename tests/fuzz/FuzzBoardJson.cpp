// Feeds arbitrary files to the reader of board exports (import FILE), and checks that what it
// takes is written back the same: a board read is a board that moves on unchanged.
#include "service/board/BoardJson.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = service::ReadBoardJson(text);
    if (!read.error.empty()) {
        if (!read.rows.empty()) {
            std::abort(); // refused, yet rows to load
        }
        return 0;
    }
    if (read.rows.empty() || read.rows.size() > 100) {
        std::abort();
    }
    const auto again = service::ReadBoardJson(service::WriteBoardJson(read.rows));
    if (!again.error.empty() || again.rows.size() != read.rows.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < read.rows.size(); ++i) {
        const auto& a = read.rows[i];
        const auto& b = again.rows[i];
        if (a.entry != b.entry || a.origin.time != b.origin.time || a.entry.name.size() > 3 ||
            a.entry.name.find_first_of(std::string_view(",\0", 2)) != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
