#pragma once

#include "service/storage/Store.h"

#include <chrono>
#include <cstddef>

namespace service {

// What the storage tells as it works, for the service's metrics. Called on the storage's
// threads, so it must be quick and must not wait for the storage.
class StoreObserver {
public:
    virtual ~StoreObserver() = default;

    // A transaction of `jobs` jobs committed; its commit took `commit`.
    virtual void Committed(std::size_t jobs, std::chrono::steady_clock::duration commit) = 0;

    // A pruning committed.
    virtual void Pruned(const PruneCount& count) = 0;
};

} // namespace service
