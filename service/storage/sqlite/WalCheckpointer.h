#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace service {

// Moves committed pages from the write-ahead log into the database file on a thread and a
// connection of its own. SQLite's own automatic checkpoint runs inside the commit that crosses
// the threshold, and its syncs then stall that commit and everything queued behind it.
//
// Rounds are passive (writers go on meanwhile). Under steady writing a passive round never
// quite catches up, and the log only starts over from the top once everything in it is in the
// database file; so once the log holds `restartPages`, the writing connection finishes it
// itself right after a commit: by then the rounds have copied nearly all of it.
class WalCheckpointer {
public:
    explicit WalCheckpointer(std::string path, int restartPages = 16000);
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;
    ~WalCheckpointer(); // Stop()

    // Finishes the round under way and closes the thread's connection; later requests fail.
    void Stop();

    // Takes over checkpointing for `db`: called after each of its commits.
    void Attach(sqlite3* db, int thresholdPages = 1000);

    // Asks for a round; cheap when one is already asked for. Starts the thread on first use;
    // false when it cannot (then the caller checkpoints itself).
    bool Request();

private:
    void Run();
    static int OnCommit(void* self, sqlite3* db, const char* name, int logPages);

    const std::string path_;
    const int restartPages_;
    int thresholdPages_ = 1000;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool stopping_ = false;
    bool failed_ = false;
    std::thread thread_;
};

} // namespace service
