#pragma once
#include <string>

namespace qxv::app {

// The folders the flows fall back on. Each ends without a separator.
struct SpecialFolders {
    std::u16string desktop;
    std::u16string documents;
    std::u16string program;  // where the running executable lies
};

// From the XDG user directories (~/Desktop and ~/Documents when unset) and
// /proc/self/exe.
SpecialFolders SystemSpecialFolders();

}  // namespace qxv::app
