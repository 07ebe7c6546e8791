#pragma once
#include <string>

#include "formats/registry.h"

namespace qxv::cli {

// Opens a current-format container for the record-level calls of comment and
// verify; prints why not and returns none otherwise.
jobservice::ContainerHandle OpenCurrentContainer(const std::string& path, const char* command);

// The current format's calls, which those commands use.
inline const formats::FormatCalls<std::u16string>& CurrentCalls()
{
    return formats::CurrentFormat().CallsIn<std::u16string>();
}

}  // namespace qxv::cli
