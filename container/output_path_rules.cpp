/*
 * Decides whether a decryption writes into a folder named after the container, and builds that
 * folder's name and path for narrow and UTF-16 strings alike. NeedsContainerFolder reduces the
 * top-level entries to a count and whether the first one is a folder. ContainerFolderName strips
 * the directory part, two extensions, and trailing blanks and dots. The explicit instantiations at
 * the end supply the two string types that the header declares extern.
 */
#include "container/output_path_rules.h"

#include "platform/paths.h"

namespace qxv::container {
namespace {

template <typename String>
using CharOf = typename String::value_type;

template <typename String>
String RemoveExtension(const String& name)
{
    const size_t dot = name.rfind(CharOf<String>('.'));
    return dot == String::npos ? name : name.substr(0, dot);
}

template <typename Char>
bool IsSafeName(std::basic_string_view<Char> name)
{
    using View = std::basic_string_view<Char>;
    constexpr Char dots[] = {'.', '.'};
    constexpr Char forbidden[] = {'/', '\0'};
    // The view of length two covers both '/' and the zero character, so a NUL inside the name is
    // rejected as well.
    return !name.empty() && name != View(dots, 1) && name != View(dots, 2) &&
           name.find_first_of(View(forbidden, 2)) == View::npos;
}

}  // namespace

bool IsSafeEntryName(std::string_view name) { return IsSafeName(name); }
bool IsSafeEntryName(std::u16string_view name) { return IsSafeName(name); }

bool NeedsContainerFolder(bool createFolder, bool noDoubleFolder, const TopLevelEntries& topLevel)
{
    if (!createFolder) return false;
    if (!noDoubleFolder) return true;
    if (topLevel.count == 0) return false;
    // One top-level folder gives false; a single file, or a folder followed by anything, gives
    // true.
    return topLevel.count > 1 || !topLevel.firstIsFolder;
}

bool NeedsContainerFolder(bool createFolder, bool noDoubleFolder, const std::vector<bool>& topLevelIsFolder)
{
    return NeedsContainerFolder(createFolder, noDoubleFolder, TopLevelEntries::Of(topLevelIsFolder));
}

template <typename String>
String ContainerFolderName(const String& containerPath)
{
    using Char = CharOf<String>;
    const size_t slash = containerPath.rfind(Char('/'));
    String name = slash == String::npos ? containerPath : containerPath.substr(slash + 1);
    name = RemoveExtension(RemoveExtension(name));
    // For "x/...lock", the two removals leave ".." and then ".", and this trim leaves "", so the
    // fallback name is used.
    const size_t last = name.find_last_not_of(String{Char(' '), Char('.')});
    name.erase(last == String::npos ? 0 : last + 1);
    if (name.empty()) {
        // The fallback is plain ASCII, so converting each char16_t gives the same name in both the
        // narrow and the wide form.
        for (const char16_t* c = kFallbackContainerFolderName; *c != u'\0'; ++c) name += static_cast<Char>(*c);
    }
    return name;
}

template <typename String>
String ContainerFolderPath(const String& outputFolder, const String& containerPath)
{
    return platform::ChildPath(outputFolder, ContainerFolderName(containerPath));
}

template std::string ContainerFolderName<std::string>(const std::string&);
template std::u16string ContainerFolderName<std::u16string>(const std::u16string&);
template std::string ContainerFolderPath<std::string>(const std::string&, const std::string&);
template std::u16string ContainerFolderPath<std::u16string>(const std::u16string&, const std::u16string&);

}  // namespace qxv::container
