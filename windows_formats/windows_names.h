#pragma once
#include <string_view>

#include "container/source_tree.h"

namespace qxv::container {

// Whether a Windows peer could not make a file or folder of this name: it
// holds one of : * ? " < > | or a control character, ends in a dot or a
// space, or is a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or
// without an extension). Such names are stored all the same; the job says so.
// A backslash is not asked about here: it is never stored.
bool WindowsCannotHoldName(std::u16string_view name);

// A Windows reader takes a backslash for a separator: such a name is never stored.
inline bool WindowsReadsAsPath(std::u16string_view name) { return name.find(u'\\') != std::u16string_view::npos; }

// The names a Windows reader restores as they were stored.
inline constexpr SourceNames kWindowsPeerNames{WindowsReadsAsPath, WindowsCannotHoldName};

}  // namespace qxv::container
