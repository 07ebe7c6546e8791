#include "container/output_path_rules.h"

#include <sys/stat.h>

#include <optional>

#include "container/engine_failures.h"
#include "container/text_width.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"
#include "platform/win32_error.h"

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

template <typename String>
bool IsRoot(const String& path)
{
    return !path.empty() && path.find_first_not_of(CharOf<String>('/')) == String::npos;
}

std::optional<std::string> KernelBytes(const std::u16string& path) { return platform::FileNameBytesFromUtf16(path); }
std::optional<std::string> KernelBytes(const std::string& path)
{
    const auto wide = ToUtf16Checked(path);
    if (!wide) return std::nullopt;
    return platform::FileNameBytesFromUtf16(*wide);
}

// lstat, not stat: a link at the path must not lead extraction somewhere else.
template <typename String>
bool IsFolderNotLink(const String& path)
{
    auto bytes = KernelBytes(path);
    if (!bytes) return false;
    // A trailing '/' would make lstat follow a final link.
    while (bytes->size() > 1 && bytes->back() == '/') bytes->pop_back();
    struct stat st {};
    return lstat(bytes->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool NeedsContainerFolder(bool createFolder, bool noDoubleFolder, const TopLevelEntries& topLevel)
{
    if (!createFolder) return false;
    if (!noDoubleFolder) return true;
    if (topLevel.count == 0) return false;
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
    const size_t last = name.find_last_not_of(String{Char(' '), Char('.')});
    name.erase(last == String::npos ? 0 : last + 1);
    if (name.empty()) {
        for (const char16_t* c = kFallbackContainerFolderName; *c != u'\0'; ++c) name += static_cast<Char>(*c);
    }
    return name;
}

template <typename String>
String ContainerFolderPath(const String& outputFolder, const String& containerPath)
{
    String path = outputFolder;
    if (!path.empty() && path.back() != CharOf<String>('/')) path += CharOf<String>('/');
    return path + ContainerFolderName(containerPath);
}

template <typename String>
void EnsureContainerFolder(const String& folderPath)
{
    if (IsRoot(folderPath)) return;
    if (platform::CreateDirectory(folderPath)) return;
    const platform::Win32Error error = platform::GetLastError();
    if (error == platform::kErrorAlreadyExists && IsFolderNotLink(folderPath)) return;
    // A failure without a number must still stop the job.
    MFCEx::ThrowOsError(static_cast<int32_t>(error != 0 ? error : platform::kErrorGenFailure), ToUtf16(folderPath));
}

template <typename String>
String ChooseOutputRoot(const String& outputFolder, const String& containerPath, bool createFolder,
                        bool noDoubleFolder, const TopLevelEntries& topLevel)
{
    if (!NeedsContainerFolder(createFolder, noDoubleFolder, topLevel)) return outputFolder;
    String folder = ContainerFolderPath(outputFolder, containerPath);
    EnsureContainerFolder(folder);
    return folder;
}

template <typename String>
String ChildPath(const String& folder, const String& name)
{
    if (folder.empty()) return name;
    if (folder.back() == CharOf<String>('/')) return folder + name;
    return folder + CharOf<String>('/') + name;
}

template <typename String>
void EnsureFolderTree(const String& folder)
{
    const auto slashChar = CharOf<String>('/');
    for (size_t slash = folder.find(slashChar, 1);; slash = folder.find(slashChar, slash + 1)) {
        const String prefix = folder.substr(0, slash);
        // The user's own folder may well be reached through a link: follow it.
        if (!prefix.empty() && !platform::CreateDirectory(prefix)) {
            const platform::Win32Error error = platform::GetLastError();
            const uint32_t attributes = platform::GetFileAttributes(prefix);
            if (error != platform::kErrorAlreadyExists || attributes == platform::kInvalidFileAttributes ||
                (attributes & platform::kFileAttributeDirectory) == 0)
                MFCEx::ThrowOsError(static_cast<int32_t>(error != 0 ? error : platform::kErrorGenFailure),
                                    ToUtf16(prefix));
        }
        if (slash == String::npos) return;
    }
}

template std::string ChildPath<std::string>(const std::string&, const std::string&);
template std::u16string ChildPath<std::u16string>(const std::u16string&, const std::u16string&);
template void EnsureFolderTree<std::string>(const std::string&);
template void EnsureFolderTree<std::u16string>(const std::u16string&);
template std::string ContainerFolderName<std::string>(const std::string&);
template std::u16string ContainerFolderName<std::u16string>(const std::u16string&);
template std::string ContainerFolderPath<std::string>(const std::string&, const std::string&);
template std::u16string ContainerFolderPath<std::u16string>(const std::u16string&, const std::u16string&);
template void EnsureContainerFolder<std::string>(const std::string&);
template void EnsureContainerFolder<std::u16string>(const std::u16string&);
template std::string ChooseOutputRoot<std::string>(const std::string&, const std::string&, bool, bool,
                                                   const TopLevelEntries&);
template std::u16string ChooseOutputRoot<std::u16string>(const std::u16string&, const std::u16string&, bool, bool,
                                                         const TopLevelEntries&);

}  // namespace qxv::container
