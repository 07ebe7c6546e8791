#include "crypto/random_pool.h"

#include <algorithm>

#include "crypto/secure_wipe.h"
#include "platform/random.h"

namespace qxv::crypto {

// Bytes not handed out yet are the next nonces: gone with the pool.
RandomPool::~RandomPool() { SecureWipe(bytes_.data(), bytes_.size()); }

void RandomPool::Fill(std::span<uint8_t> out)
{
    while (!out.empty()) {
        if (used_ == bytes_.size()) {
            platform::FillWithKernelRandom(bytes_.data(), bytes_.size());
            used_ = 0;
        }
        const size_t taken = std::min(out.size(), bytes_.size() - used_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(used_), taken, out.begin());
        used_ += taken;
        out = out.subspan(taken);
    }
}

}  // namespace qxv::crypto
