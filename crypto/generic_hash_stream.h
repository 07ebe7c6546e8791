#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "crypto/secret.h"

namespace qxv::crypto::sodium {

// BLAKE2b over bytes given piece by piece (a file read in blocks), keyed
// when the key is not empty; the same digest as GenericHash over them all.
class GenericHashStream {
public:
    GenericHashStream(size_t digestLength, std::span<const uint8_t> key);
    ~GenericHashStream();
    GenericHashStream(const GenericHashStream&) = delete;
    GenericHashStream& operator=(const GenericHashStream&) = delete;

    void Update(std::span<const uint8_t> bytes);
    SecretBytes Final();

private:
    struct State;
    std::unique_ptr<State> state_;
    size_t digestLength_;
};

}  // namespace qxv::crypto::sodium
