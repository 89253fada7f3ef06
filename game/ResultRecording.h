#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vornask {

// Whether `score` gets into the table as "data" holds it now.
bool EntersTable(std::int32_t score);

struct Recording {
    std::optional<std::size_t> place; // where the result landed, if it got in
    bool saved = false;               // "data" holds the new table
};

// Enters the result under `name` into the table read afresh from "data" (another program may
// have changed it meanwhile) and saves it there.
Recording RecordResult(std::int32_t score, std::string_view name);

} // namespace vornask
