#pragma once
#include <string>
#include <string_view>

namespace qxv::app {

// A folder typed into an edit, made absolute: "~" and "~/..." start at
// `home`. A relative folder would land wherever the program happened to be
// started (a folder literally named "~" in it, say), so it is refused with
// the message to show. An empty text stays empty: its meaning is the caller's.
struct TypedFolder {
    std::u16string folder;
    std::u16string refusal;  // non-empty: show it and let the user correct the text
};
TypedFolder ReadTypedFolder(std::u16string_view typed, std::u16string_view home);

// The same with the user's home folder.
TypedFolder ReadTypedFolder(std::u16string_view typed);

// "~" and "~/..." starting at `home`, anything else as it is: how a folder
// from the settings file is used, typed there by hand or by an older copy.
std::u16string ExpandHomeFolder(std::u16string_view folder, std::u16string_view home);
std::u16string ExpandHomeFolder(std::u16string_view folder);

}  // namespace qxv::app
