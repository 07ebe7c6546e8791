#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace qxv::platform {

// A mutex shared between processes by name: an exclusive flock on a lock file
// named after it in the runtime folder. The kernel drops the lock when the
// holder exits, however it exits, so a crashed copy never blocks the next one.
class NamedMutex {
public:
    // Creates the mutex without taking it. An empty folder means RuntimeFolder().
    explicit NamedMutex(std::string_view name, std::string folder = {});
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // False when the lock file could not be opened: no copy can hold it then.
    bool IsValid() const { return fd_ >= 0; }
    const std::string& LockFilePath() const { return path_; }

    // Tries to take the mutex for at most timeoutMs milliseconds (0: once).
    [[nodiscard]] bool TryLock(uint32_t timeoutMs);
    void Unlock();

private:
    std::string path_;
    int fd_ = -1;
};

// The lock file's name for a mutex name: every character that does not belong
// in a file name becomes '_', and a leading dot too.
std::string LockFileName(std::string_view mutexName);

// Takes and releases one NamedMutex and remembers whether it holds it;
// releases it when destroyed.
class SingleLock {
public:
    explicit SingleLock(NamedMutex& mutex) : mutex_(mutex) {}
    ~SingleLock() { Unlock(); }
    SingleLock(const SingleLock&) = delete;
    SingleLock& operator=(const SingleLock&) = delete;

    [[nodiscard]] bool Lock(uint32_t timeoutMs);
    void Unlock();
    bool IsLocked() const { return locked_; }

private:
    NamedMutex& mutex_;
    bool locked_ = false;
};

}  // namespace qxv::platform
