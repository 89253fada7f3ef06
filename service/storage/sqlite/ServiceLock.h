#pragma once

#include <memory>
#include <string>

namespace service {

// The exclusive lock on DATABASE.lock a serving service holds for as long as it runs, so that a
// restore cannot put a file under it. The kernel drops it when the process ends, however it ends.
class ServiceLock {
public:
    // Nothing when the lock is held elsewhere (then `held` is true) or the file cannot be made.
    static std::unique_ptr<ServiceLock> Take(const std::string& database, bool& held, std::string& error);
    ~ServiceLock();
    ServiceLock(const ServiceLock&) = delete;
    ServiceLock& operator=(const ServiceLock&) = delete;

private:
    explicit ServiceLock(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace service
