#pragma once
#include <string>

namespace qxv::platform {

// The path of an entry in a folder; an empty folder gives the bare name,
// never one at the root. String is std::string or std::u16string.
template <typename String>
String ChildPath(const String& folder, const String& name)
{
    using Char = typename String::value_type;
    if (folder.empty()) return name;
    if (folder.back() == Char('/')) return folder + name;
    return folder + Char('/') + name;
}

}  // namespace qxv::platform
