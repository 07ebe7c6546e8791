#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/user_folders.h"

namespace qxv::platform {

std::string LockFileName(std::string_view mutexName)
{
    std::string name;
    for (const char c : mutexName.substr(0, 200)) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '{' ||
                           c == '}' || c == '-' || c == '_' || c == '.';
        name += plain ? c : '_';
    }
    if (name.empty() || name[0] == '.') name.insert(name.begin(), '_');
    return name + ".lock";
}

NamedMutex::NamedMutex(std::string_view name, std::string folder)
{
    if (folder.empty()) folder = RuntimeFolder();
    if (folder.empty()) return;
    path_ = folder + "/" + LockFileName(name);
    // No link is followed: a link planted at the name must not make us create
    // or lock some other file.
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

NamedMutex::~NamedMutex()
{
    // The file stays: removing it would let a later copy lock a new file while
    // an earlier one still holds the old.
    if (fd_ >= 0) close(fd_);
}

bool NamedMutex::TryLock(uint32_t timeoutMs)
{
    if (fd_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void NamedMutex::Unlock()
{
    if (fd_ >= 0) flock(fd_, LOCK_UN);
}

bool SingleLock::Lock(uint32_t timeoutMs)
{
    if (!locked_) locked_ = mutex_.TryLock(timeoutMs);
    return locked_;
}

void SingleLock::Unlock()
{
    if (locked_) mutex_.Unlock();
    locked_ = false;
}

}  // namespace qxv::platform
