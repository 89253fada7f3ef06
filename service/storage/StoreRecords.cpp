/*
 * Copies just the entry of each board row into a new list, leaving the ids behind.
 */
#include "service/storage/StoreRecords.h"

namespace service {

std::vector<net::ListEntry> EntriesOf(const BoardRows& rows) {
    std::vector<net::ListEntry> entries;
    entries.reserve(rows.size());
    for (const auto& row : rows) {
        entries.push_back(row.entry);
    }
    return entries;
}

} // namespace service
