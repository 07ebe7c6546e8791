#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "container/engine_interface.h"

// Where a decryption job extracts to: the output folder itself, or a folder in
// it named after the container. Decided once, before the first entry is
// written; the result replaces the output folder for the rest of the job.
// String is std::string (code page 932) or std::u16string. The narrow form
// works on the bytes directly: '/', '.' and ' ' are never the second byte of a
// 932 character, so no character is split.
namespace qxv::container {

// The container's top-level entries as the rule sees them. A reader calls Add
// for each top-level entry in container order; it may stop after the second.
struct TopLevelEntries {
    size_t count = 0;
    bool firstIsFolder = false;

    void Add(bool isFolder)
    {
        if (count++ == 0) firstIsFolder = isFolder;
    }
    static TopLevelEntries Of(const std::vector<bool>& isFolder)
    {
        TopLevelEntries entries;
        for (bool folder : isFolder) entries.Add(folder);
        return entries;
    }
};

// With noDoubleFolder, a container whose only top-level entry is a folder (or
// that has none) already brings its own folder, so none is added.
bool NeedsContainerFolder(bool createFolder, bool noDoubleFolder, const TopLevelEntries& topLevel);
bool NeedsContainerFolder(bool createFolder, bool noDoubleFolder, const std::vector<bool>& topLevelIsFolder);

// Whether a directory entry's name stays inside its folder: false for "",
// ".", "..", and names holding '/' or a zero character. ('/' is never a trail
// byte in 932, so the narrow form's byte test is exact; nor in UTF-8.)
bool IsSafeEntryName(std::string_view name);
bool IsSafeEntryName(std::u16string_view name);

// Used when the container's name leaves nothing ("x/.lock", "x/...lock"):
// an unnamed folder would be the output folder itself.
inline constexpr char16_t kFallbackContainerFolderName[] = u"decrypted";

// The container's file name without its last two extensions, then without
// trailing blanks and dots (report.doc.lock -> report, notes..lock -> notes).
// Never empty: kFallbackContainerFolderName when nothing is left.
template <typename String>
String ContainerFolderName(const String& containerPath);

// outputFolder + '/' + ContainerFolderName. The '/' is not doubled when the
// output folder ends in one ("/" -> "/name"); an empty output folder gives the
// bare name (relative), never a folder at the root.
template <typename String>
String ContainerFolderPath(const String& outputFolder, const String& containerPath);

extern template std::string ContainerFolderName<std::string>(const std::string&);
extern template std::u16string ContainerFolderName<std::u16string>(const std::u16string&);
extern template std::string ContainerFolderPath<std::string>(const std::string&, const std::string&);
extern template std::u16string ContainerFolderPath<std::u16string>(const std::u16string&, const std::u16string&);

}  // namespace qxv::container
