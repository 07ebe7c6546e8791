#include "container/temporary_output.h"

#include "container/engine_failures.h"
#include "platform/win32_error.h"

namespace qxv::container {

TemporaryOutput::~TemporaryOutput()
{
    if (committed_) return;
    file_.Abort();
    unnamed_.Discard();
}

MFCEx::CFileW& TemporaryOutput::Create()
{
    const size_t slash = target_.rfind(u'/');
    name_ = target_.substr(slash + 1);
    folder_ = platform::OpenFolder(slash == std::u16string::npos ? u"." : slash == 0 ? u"/" : target_.substr(0, slash));
    if (!folder_) {
        // A file where a folder of the path goes: the path leads nowhere.
        if (platform::GetLastError() == platform::kErrorDirectory)
            MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorPathNotFound), target_);
        MFCEx::ThrowLastOsError(target_);
    }
    platform::FolderEntry standing;
    if (!platform::LookUpEntry(folder_, name_, standing)) MFCEx::ThrowLastOsError(target_);
    // What could not be replaced in the end is refused now, not after the
    // whole container was written.
    if (standing.kind == platform::EntryKind::Folder ||
        (standing.kind == platform::EntryKind::File &&
         (standing.data.attributes & platform::kFileAttributeReadOnly) != 0)) {
        MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorAccessDenied), target_);
    }
    if (!unnamed_.Create(folder_) || !unnamed_.TakeModeAndOwnerOf(name_)) MFCEx::ThrowLastOsError(target_);
    file_.Attach(std::move(unnamed_.File()), target_);
    return file_;
}

void TemporaryOutput::Commit(const std::function<void()>& lastChance)
{
    file_.Flush();
    if (lastChance) lastChance();
    unnamed_.File() = file_.Detach();
    if (!unnamed_.Commit(name_)) MFCEx::ThrowLastOsError(target_);
    committed_ = true;
}

}  // namespace qxv::container
