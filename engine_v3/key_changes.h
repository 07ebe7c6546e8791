#pragma once
#include <string>

#include "container/slot_keys.h"

namespace qxv::engine_v3 {

// Rewrites a container's header with its ways in changed, and its index and
// trailer, which are bound to the header; every stream is copied byte for
// byte. The new container is written to an unnamed file beside the old one
// and put in its place, made durable, only when complete. Throws as a reader
// does (ThrowProblem, file failures); std::invalid_argument when no slot
// would be left, a slot number is out of range, or the header is of the
// first version, whose wraps the slot layout cannot carry over.
void ChangeKeys(const std::u16string& path, const container::KeyChange& change);

}  // namespace qxv::engine_v3
