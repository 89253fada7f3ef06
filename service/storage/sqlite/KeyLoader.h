#pragma once

#include "service/storage/sqlite/LiveKeys.h"

#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace service {

// Reads every key row of `db` in issue order into `keys` (emptied first); false on an error.
bool ReadLiveKeys(sqlite3* db, LiveKeys& keys);

// Reads the live keys of a file on a thread and a connection of its own, from the moment the
// file is open: a million keys take most of a second to read, and meanwhile the service already
// answers everything that needs no key (the board page, the directory), and the first download
// waits only for what is left. Only the service's own connection writes keys, and it takes
// these before it writes any, so they are the file's keys when it takes them.
class KeyLoader {
public:
    KeyLoader() = default;
    KeyLoader(const KeyLoader&) = delete;
    KeyLoader& operator=(const KeyLoader&) = delete;
    ~KeyLoader(); // Stop()

    // Starts reading `path`; without a thread Take() just finds nothing.
    void Start(const std::string& path);

    // Waits for the reading; true with the keys in `keys` when all were read. Once only: later
    // calls find nothing, and the caller reads the keys itself.
    bool Take(LiveKeys& keys);

    // Cuts a reading under way short and waits for the thread.
    void Stop();

private:
    void Run(const std::string& path);

    std::mutex mutex_;
    sqlite3* reading_ = nullptr; // the thread's connection while it reads, to interrupt it
    bool stopping_ = false;
    bool loaded_ = false;
    LiveKeys keys_;
    std::thread thread_;
};

} // namespace service
