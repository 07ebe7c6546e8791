#pragma once
#include <string.h>

#include <cstddef>

namespace qxv::crypto {

// Zeroes key material in a way the compiler may not drop as a dead store.
inline void SecureWipe(void* data, size_t length)
{
    if (length != 0) explicit_bzero(data, length);  // the pointer may be null when there is nothing
}

}  // namespace qxv::crypto
