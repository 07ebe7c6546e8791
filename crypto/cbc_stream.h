#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/cryptor.h"

namespace qxv::crypto {

// One stream through a keyed cryptor in CBC mode, handed over in pieces of
// whole blocks: the chain starts at the cryptor's IV with the first piece and
// runs on across the later ones, so the pieces may be cut anywhere on a block.
class CbcStream {
public:
    explicit CbcStream(UCryptor& cryptor) : cryptor_(cryptor) {}

    void Encipher(std::span<uint8_t> blocks)
    {
        cryptor_.Encrypt(blocks.data(), blocks.data(), blocks.size(), first_);
        first_ = false;
    }
    void Decipher(std::span<uint8_t> blocks)
    {
        cryptor_.Decrypt(blocks.data(), blocks.data(), blocks.size(), first_);
        first_ = false;
    }
    // Zero-fills room after its first `length` bytes up to a whole block and
    // enciphers that much: how a stream's last piece is stored. room must hold
    // the padded length.
    std::span<const uint8_t> EncipherPadded(std::span<uint8_t> room, size_t length)
    {
        const auto block = static_cast<size_t>(cryptor_.Cipher()->BlockLength());
        const size_t padded = (length + block - 1) / block * block;
        std::span<uint8_t> blocks = room.first(padded);
        std::fill(blocks.begin() + static_cast<std::ptrdiff_t>(length), blocks.end(), uint8_t{0});
        Encipher(blocks);
        return blocks;
    }

private:
    UCryptor& cryptor_;
    bool first_ = true;
};

}  // namespace qxv::crypto
