/*
 * Implements the engines' file on top of platform file handles: open flags become platform
 * options, every failing call becomes a CFileExceptionW naming the file, and exact reads loop over
 * short reads until done or the end of the file. closeOnDelete_ records whether the destructor
 * must close the handle; Open and Attach close any earlier file first, Close and Abort clear the
 * flag before closing, and Detach gives the handle up without closing it.
 */
#include "container/file_w.h"

#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <climits>

#include "platform/file_status.h"
#include "platform/text_encoding.h"
#include "platform/win32_error.h"

namespace qxv::container::MFCEx {

namespace {

platform::FileOpenOptions OptionsFromFlags(uint32_t flags)
{
    using namespace platform;
    FileOpenOptions options{};
    // Only the low two bits choose access; 0 and the unused value 3 both open for reading.
    switch (flags & 0x3) {
    case CFileW::modeWrite: options.access = FileAccess::Write; break;
    case CFileW::modeReadWrite: options.access = FileAccess::ReadWrite; break;
    default: options.access = FileAccess::Read; break;
    }
    // shareCompat, shareExclusive and any unlisted value in these bits give an exclusive open. For
    // example modeWrite | modeCreate | shareDenyWrite (0x1021) gives write access, deny-write
    // sharing and CreateAlways.
    switch (flags & 0x70) {
    case CFileW::shareDenyWrite: options.share = FileShare::DenyWrite; break;
    case CFileW::shareDenyRead: options.share = FileShare::DenyRead; break;
    case CFileW::shareDenyNone: options.share = FileShare::DenyNone; break;
    default: options.share = FileShare::Exclusive; break;
    }
    if ((flags & CFileW::modeCreate) == 0) options.disposition = FileDisposition::OpenExisting;
    else if ((flags & CFileW::modeNoTruncate) != 0) options.disposition = FileDisposition::OpenAlways;
    else options.disposition = FileDisposition::CreateAlways;
    options.inheritable = (flags & CFileW::modeNoInherit) == 0;
    options.followLink = (flags & CFileW::modeNoFollowLink) == 0;
    return options;
}

}  // namespace

CFileW::CFileW(const std::u16string& path, uint32_t openFlags)
{
    CFileExceptionW error;
    if (!Open(path, openFlags, &error)) {
        // A path refused before any system call still names the file for the user.
        if (error.m_strFileName.empty()) error.m_strFileName = path;
        throw error;
    }
}

CFileW::CFileW(const platform::FolderHandle& folder, std::u16string_view name, const std::u16string& fullPath,
               uint32_t openFlags)
{
    CFileExceptionW error;
    // There is no earlier file to close here, and both failures and fileName_ use fullPath as the
    // file's name.
    if (!Opened(platform::OpenFile(folder, name, OptionsFromFlags(openFlags)), fullPath, fullPath, &error)) throw error;
}

CFileW::~CFileW()
{
    if (closeOnDelete_) Abort();
}

bool CFileW::Open(const std::u16string& path, uint32_t openFlags, CFileExceptionW* error)
{
    // Any file this object had open is closed first, even when the new open then fails.
    Abort();
    std::u16string fullPath;
    // The platform's own path limit; longer paths are refused before any system call.
    if (!platform::GetFullPathName(path, fullPath) || platform::Utf8FromUtf16(fullPath).size() >= PATH_MAX)
        return false;
    // Failures name the path as given; once the file is open, fileName_ holds the full path.
    return Opened(platform::OpenFile(fullPath, OptionsFromFlags(openFlags)), path, fullPath, error);
}

bool CFileW::Opened(platform::FileHandle handle, const std::u16string& named, const std::u16string& path,
                    CFileExceptionW* error)
{
    handle_ = std::move(handle);
    // handle_ takes the handle even when it is invalid, so IsOpen then reports false.
    if (!handle_.IsValid()) {
        if (error != nullptr) {
            const auto osError = static_cast<int32_t>(platform::GetLastError());
            *error = CFileExceptionW(CFileExceptionW::OsErrorToCause(osError), osError, named);
        }
        return false;
    }
    fileName_ = path;
    closeOnDelete_ = true;
    return true;
}

void CFileW::Attach(platform::FileHandle handle, const std::u16string& name)
{
    Abort();
    handle_ = std::move(handle);
    fileName_ = name;
    // An invalid handle leaves nothing for the destructor to close.
    closeOnDelete_ = handle_.IsValid();
}

platform::FileHandle CFileW::Detach()
{
    closeOnDelete_ = false;
    // Clearing the flag first keeps the destructor from closing the handle handed back.
    return std::move(handle_);
}

bool CFileW::IsRegularFile() const { return handle_.IsValid() && platform::IsRegularFile(handle_.Descriptor()); }

void CFileW::ThrowLastError() const
{
    const auto osError = static_cast<int32_t>(platform::GetLastError());
    // A failing call that left no system error is reported as an invalid handle.
    ThrowOsError(osError != 0 ? osError : static_cast<int32_t>(platform::kErrorInvalidHandle), fileName_);
}

uint32_t CFileW::Read(void* buffer, uint32_t count)
{
    if (count == 0) return 0;
    size_t done = 0;
    if (!handle_.Read(buffer, count, done)) ThrowLastError();
    return static_cast<uint32_t>(done);
}

void CFileW::ReadExactly(void* buffer, uint64_t count)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        // Each read asks for at most kLargestIoChunk bytes, so count may exceed what one uint32_t
        // read can take.
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(count, platform::kLargestIoChunk));
        const uint32_t got = Read(bytes, piece);
        // Zero bytes from a read means the end of the file came before count bytes. For example,
        // count 10 read as 6 then 4 succeeds; 6 then 0 throws endOfFile.
        if (got == 0) ThrowEndOfFile();
        bytes += got;
        count -= got;
    }
}

uint32_t CFileW::ReadAt(uint64_t offset, void* buffer, uint32_t count)
{
    if (count == 0) return 0;
    size_t done = 0;
    if (!handle_.ReadAt(offset, buffer, count, done)) ThrowLastError();
    return static_cast<uint32_t>(done);
}

void CFileW::ReadExactlyAt(uint64_t offset, void* buffer, uint64_t count)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(count, platform::kLargestIoChunk));
        const uint32_t got = ReadAt(offset, bytes, piece);
        if (got == 0) ThrowEndOfFile();
        bytes += got;
        offset += got;
        count -= got;
    }
}

void CFileW::ReadExactlyAt(uint64_t offset, std::span<uint8_t> first, std::span<uint8_t> second)
{
    // preadv takes a signed off_t, so larger offsets go straight to the fallback.
    if (handle_.IsValid() && offset <= static_cast<uint64_t>(INT64_MAX)) {
        std::array<iovec, 2> parts{iovec{first.data(), first.size()}, iovec{second.data(), second.size()}};
        const ssize_t got = ::preadv(handle_.Descriptor(), parts.data(), 2, static_cast<off_t>(offset));
        // Only a read that filled both spans counts; a partial one is dropped and read again.
        if (got >= 0 && static_cast<size_t>(got) == first.size() + second.size()) return;
    }
    // Short, interrupted or failed: piece by piece, which reports what went wrong.
    ReadExactlyAt(offset, first.data(), first.size());
    // The second span starts where the first ends in the file.
    ReadExactlyAt(offset + first.size(), second.data(), second.size());
}

void CFileW::ThrowEndOfFile() const
{
    throw CFileExceptionW(CFileExceptionW::endOfFile, static_cast<int32_t>(platform::kErrorHandleEof), fileName_);
}

void CFileW::Write(const void* buffer, uint32_t count)
{
    if (count == 0) return;
    if (!handle_.Write(buffer, count)) ThrowLastError();
}

void CFileW::CopyFrom(CFileW& source, uint64_t offset, uint64_t count)
{
    if (count == 0) return;
    if (handle_.CopyFrom(source.handle_, offset, count)) return;
    // A short source is the source's failure, named by its path.
    if (platform::GetLastError() == platform::kErrorHandleEof) source.ThrowEndOfFile();
    ThrowLastError();
}

uint64_t CFileW::Seek(int64_t offset, int32_t from)
{
    uint64_t position = 0;
    if (!handle_.Seek(offset, from, position)) ThrowLastError();
    return position;
}

uint64_t CFileW::GetPosition() { return Seek(0, current); }

void CFileW::SetLength(uint64_t length)
{
    if (!handle_.SetLength(length)) ThrowLastError();
    // The position then sits at the new end, which also moves it back if it was past a shortened
    // end.
    Seek(static_cast<int64_t>(length), begin);
}

uint64_t CFileW::GetLength()
{
    uint64_t length = 0;
    if (!handle_.GetLength(length)) ThrowLastError();
    return length;
}

void CFileW::SetFileTimes(const platform::FileTime* creation, const platform::FileTime* lastAccess,
                          const platform::FileTime* lastWrite)
{
    if (!handle_.SetTimes(creation, lastAccess, lastWrite)) ThrowLastError();
}

void CFileW::Flush()
{
    if (!handle_.Flush()) ThrowLastError();
}

void CFileW::Close()
{
    // The flag is cleared before closing, so a Close that throws is not followed by a second close
    // in the destructor.
    closeOnDelete_ = false;
    if (!handle_.IsValid()) return;
    if (!handle_.Close()) ThrowLastError();
}

void CFileW::Abort()
{
    closeOnDelete_ = false;
    if (handle_.IsValid()) (void)handle_.Close();  // abandoned: a late error has nothing left to fail
}

}  // namespace qxv::container::MFCEx
