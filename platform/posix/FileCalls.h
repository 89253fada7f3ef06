#pragma once

#include "platform/CallsInPlace.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform::posix {

// The system calls the atomic save makes. Tests put a subclass in place to watch the order of
// the calls or to make one fail; everything else gets the system's own.
class FileCalls {
public:
    virtual ~FileCalls() = default;
    virtual int Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
    virtual ssize_t Write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
    virtual int Fsync(int fd) { return ::fsync(fd); }
    virtual int Close(int fd) { return ::close(fd); }
    virtual int Rename(const char* from, const char* to) { return std::rename(from, to); }
    virtual int Unlink(const char* path) { return ::unlink(path); }
};

// The calls the save makes now; a test puts its own with Set(this) and restores the system's
// with Set(nullptr).
using FileCallsInPlace = CallsInPlace<FileCalls>;

} // namespace platform::posix
