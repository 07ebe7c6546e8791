/*
 * Decides whether a UTF-16 name is one Windows would refuse, because of forbidden or control
 * characters, a trailing dot or space, or a reserved device stem. Device stems are compared after
 * cutting at the first dot, and only ASCII letters are matched case-insensitively.
 */
#include "windows_formats/windows_names.h"

#include <array>

namespace qxv::container {
namespace {

// Only a-z is folded, so any other character must match exactly.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

// "nul.txt" and "NUL " are the device too: what counts is the name before
// the first dot, without trailing spaces.
bool IsDeviceName(std::u16string_view name)
{
    std::u16string_view stem = name.substr(0, name.find(u'.'));
    while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
    constexpr std::array<std::u16string_view, 6> kPlain = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
    for (std::u16string_view device : kPlain)
        if (SameIgnoringCase(stem, device)) return true;
    // "lpt3" passes the digit test and matches LPT, but "COM0" fails the 1-9 range.
    if (stem.size() == 4 && stem[3] >= u'1' && stem[3] <= u'9')
        return SameIgnoringCase(stem.substr(0, 3), u"COM") || SameIgnoringCase(stem.substr(0, 3), u"LPT");
    return false;
}

}  // namespace

bool WindowsCannotHoldName(std::u16string_view name)
{
    // An empty name is not reported, and this return also keeps name.back() below from reading an
    // empty view.
    if (name.empty()) return false;
    for (char16_t c : name) {
        if (c < 0x20 || std::u16string_view(u":*?\"<>|").find(c) != std::u16string_view::npos) return true;
    }
    return name.back() == u'.' || name.back() == u' ' || IsDeviceName(name);
}

}  // namespace qxv::container
