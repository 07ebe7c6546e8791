#pragma once
#include <string>
#include <string_view>

namespace qxv::cli {

// A name as it may go to a terminal: control characters (C0, DEL, C1) and
// bytes that are not UTF-8 are shown as \xNN or \u{NNNN}, and a backslash as
// "\\", so a stored name can neither move the cursor nor pass for another.
std::string Printable(std::u16string_view text);
std::string Printable(std::string_view utf8);

}  // namespace qxv::cli
