#pragma once
#include <string>

#include "engine_v2/library.h"

namespace qxv::cli {

// Opens a current-format container for the record-level calls of comment and
// verify; prints why not and returns none otherwise.
QVTRLibV2::ContainerHandle OpenCurrentContainer(const std::string& path, const char* command);

}  // namespace qxv::cli
