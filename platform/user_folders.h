#pragma once
#include <string>

namespace qxv::platform {

// The user's home: $HOME, else the password database's entry.
std::string HomeFolder();

// $XDG_CONFIG_HOME when it is absolute (a relative one is to be ignored), else ~/.config.
std::string ConfigHomeFolder();

// Where per-session files (lock files, window sockets) go: $XDG_RUNTIME_DIR
// when it is absolute, else a folder of our own under /tmp that only this
// user can enter, so no other user can hold our locks or pose as our windows.
// Empty when no such folder can be had.
std::string RuntimeFolder();

}  // namespace qxv::platform
