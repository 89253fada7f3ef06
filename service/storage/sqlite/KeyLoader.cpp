#include "service/storage/sqlite/KeyLoader.h"

#include <sqlite3.h>

#include <system_error>

namespace service {
namespace {

// As many as the service can be told to keep: room beyond it is not reserved up front.
constexpr std::int64_t kMostKeysReserved = 100'000'000;

} // namespace

bool ReadLiveKeys(sqlite3* db, LiveKeys& keys) {
    keys.Clear();
    sqlite3_stmt* select = nullptr;
    // Rows are only deleted from the oldest end, so the span of row ids is the number of rows,
    // read from the ends of the table without a scan.
    if (sqlite3_prepare_v2(db, "SELECT (SELECT max(id) FROM issued_keys) - (SELECT min(id) FROM issued_keys) + 1", -1,
                           &select, nullptr) != SQLITE_OK) {
        sqlite3_finalize(select);
        return false;
    }
    if (sqlite3_step(select) == SQLITE_ROW && sqlite3_column_type(select, 0) == SQLITE_INTEGER) {
        const std::int64_t rows = sqlite3_column_int64(select, 0);
        keys.Reserve(static_cast<std::size_t>(rows > 0 && rows < kMostKeysReserved ? rows : 0));
    }
    sqlite3_finalize(select);
    select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, key, issued_at, version FROM issued_keys ORDER BY id", -1, &select,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(select);
        return false;
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        keys.Add(
            static_cast<std::int32_t>(sqlite3_column_int64(select, 1)),
            LiveKey{sqlite3_column_int64(select, 0), sqlite3_column_int64(select, 2), sqlite3_column_int64(select, 3)});
    }
    sqlite3_finalize(select);
    if (rc != SQLITE_DONE) {
        keys.Clear();
        return false;
    }
    return true;
}

KeyLoader::~KeyLoader() {
    Stop();
}

void KeyLoader::Start(const std::string& path) {
    try {
        thread_ = std::thread([this, path] { Run(path); });
    } catch (const std::system_error&) {
        // Take() finds nothing: the keys are read when first needed.
    }
}

void KeyLoader::Run(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            sqlite3_close(db);
            return;
        }
        reading_ = db;
    }
    LiveKeys keys;
    const bool loaded = ReadLiveKeys(db, keys);
    std::lock_guard lock(mutex_);
    reading_ = nullptr;
    sqlite3_close(db);
    if (loaded && !stopping_) {
        keys_ = std::move(keys);
        loaded_ = true;
    }
}

bool KeyLoader::Take(LiveKeys& keys) {
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    if (!loaded_) {
        return false;
    }
    keys = std::move(keys_);
    keys_.Clear();
    loaded_ = false;
    return true;
}

void KeyLoader::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (reading_ != nullptr) {
            sqlite3_interrupt(reading_);
        }
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    keys_.Clear();
    loaded_ = false;
}

} // namespace service
