#pragma once

#include "net/HighscoreList.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace service {

// One state of the board as it is handed out: every key names the version it was given, so a
// board is stored once however many keys hand it out.
struct BoardVersion {
    std::int64_t id = 0;
    std::vector<net::ListEntry> entries; // best first
};

// The board versions read or made lately. A version never changes once stored, so one copy
// serves every download that names it (and the list text made from it). Safe to call from
// several threads.
class VersionCache {
public:
    explicit VersionCache(std::size_t capacity = 64);

    std::shared_ptr<const BoardVersion> Find(std::int64_t id) const;

    // Keeps `version` unless one of its id is kept already; returns the one kept. Beyond the
    // capacity the oldest (smallest id) goes.
    std::shared_ptr<const BoardVersion> Keep(std::shared_ptr<const BoardVersion> version);

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::map<std::int64_t, std::shared_ptr<const BoardVersion>> versions_;
};

} // namespace service
