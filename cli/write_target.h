#pragma once
#include <string>

namespace qxv::cli {

// Whether a command may write its file at path: when nothing stands there,
// or, with overwrite, when a regular file does. A symbolic link is refused
// rather than followed (a link planted where a root job writes could lead
// anywhere, and replacing the link would lose it); a folder, a device, a
// FIFO or a socket is refused, naming what it is. Prints why not.
bool MayWriteFileAt(const std::string& path, bool overwrite);

}  // namespace qxv::cli
