/*
 * Chooses after each commit, by the length of the log, between doing nothing, waking the
 * checkpoint thread and checkpointing on the committing connection. The first request starts the
 * thread, which then sleeps on wake_ between rounds. mutex_ guards the three flags the two sides
 * share.
 */
#include "service/storage/sqlite/WalCheckpointer.h"

#include <sqlite3.h>

#include <system_error>

namespace service {
namespace {

// Fewer, larger rounds: each one syncs the log and the database file.
constexpr auto kRoundGap = std::chrono::milliseconds(20);

} // namespace

WalCheckpointer::WalCheckpointer(std::string path, int restartPages)
    : path_(std::move(path)), restartPages_(restartPages) {}

WalCheckpointer::~WalCheckpointer() {
    Stop();
}

void WalCheckpointer::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // With stopping_ set, Request starts no new thread, so this check is final; a second Stop
    // finds nothing to join.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void WalCheckpointer::Attach(sqlite3* db, int thresholdPages) {
    thresholdPages_ = thresholdPages;
    sqlite3_wal_hook(db, &WalCheckpointer::OnCommit, this); // replaces the automatic checkpoint
}

int WalCheckpointer::OnCommit(void* self, sqlite3* db, const char* name, int logPages) {
    auto& checkpointer = *static_cast<WalCheckpointer*>(self);
    // With the default limits, 999 pages do nothing, 1000 to 15999 ask the thread, and 16000
    // restart the log here.
    if (logPages >= checkpointer.restartPages_) {
        // Busy at once while a round runs: then the next commit tries again.
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    } else if (logPages >= checkpointer.thresholdPages_ && !checkpointer.Request()) {
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    return SQLITE_OK;
}

bool WalCheckpointer::Request() {
    std::lock_guard lock(mutex_);
    if (failed_ || stopping_) {
        return false;
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            failed_ = true;
            return false;
        }
    }
    if (!requested_) {
        requested_ = true;
        wake_.notify_one();
    }
    return true;
}

void WalCheckpointer::Run() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle to release. Later requests then return false and
        // the committing connection does the round.
        sqlite3_close(db);
        std::lock_guard lock(mutex_);
        failed_ = true;
        return;
    }
    sqlite3_busy_timeout(db, 1000);
    // A connection sees the log only once it has read the file.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return requested_ || stopping_; });
        if (stopping_) {
            break;
        }
        // Cleared before the round, so a commit during it can ask for another; the lock is
        // released so that commit doesn't wait.
        requested_ = false;
        lock.unlock();
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
        wake_.wait_for(lock, kRoundGap, [this] { return stopping_; });
    }
    lock.unlock();
    sqlite3_close(db);
}

} // namespace service
