#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qxv::crypto {

// Random bytes drawn from the kernel's generator a few thousand at a time
// and handed out in order, each once: a writer's nonces, a few dozen bytes
// for every file, cost one draw (a system call) for a hundred files instead of
// one each. libsodium's generator draws the same bytes from the same kernel
// call, 256 at a time, so a pool of its would still cost a call for every six
// files. The bytes are as unpredictable as those drawn one call at a time.
// For one thread; nothing of it may outlive a fork, so a pool belongs to a
// job, never to the process.
class RandomPool {
public:
    RandomPool() = default;
    ~RandomPool();
    RandomPool(const RandomPool&) = delete;
    RandomPool& operator=(const RandomPool&) = delete;

    void Fill(std::span<uint8_t> out);

private:
    std::array<uint8_t, 4096> bytes_;
    size_t used_ = bytes_.size();  // nothing drawn yet
};

}  // namespace qxv::crypto
