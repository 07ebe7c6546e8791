#pragma once
#include <string>
#include <string_view>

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

// The desktop and documents folders that a user-dirs.dirs text sets, `home`
// standing for $HOME; the ones it does not set are ~/Desktop and ~/Documents.
struct UserDirectories {
    std::u16string desktop;
    std::u16string documents;
};
UserDirectories ParseUserDirectories(std::string_view text, const std::string& home);

}  // namespace qxv::app
