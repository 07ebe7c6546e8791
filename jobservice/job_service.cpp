/*
 * Runs encrypt and decrypt jobs given as a job string, and checks or opens containers, leaving
 * each outcome as a result pair and error text in the service's shared status for GetLastResult
 * and GetLastErrorText to read back. Execute guards the service with a busy cell, clears the last
 * warnings and unrestored entries, parses the request in the identity's dialect, and hands it to
 * RunEncryption or RunDecryption. These drive the engine's writer or reader through a fixed order
 * of steps. RecordCurrentException turns any exception into a result pair, and CheckContainer and
 * OpenContainer test a file with the identity's header probe before a job reads it.
 */
#include "jobservice/job_service.h"

#include <algorithm>
#include <cstring>

#include "container/engine_failures.h"
#include "container/text_width.h"
#include "jobservice/job_string.h"
#include "platform/file_status.h"
#include "platform/file_system.h"
#include "platform/win32_error.h"

namespace qxv::jobservice {

using namespace container;

namespace {

// A step the job cannot pass (a refused cipher, a key record that opens with
// nothing given) that has no failure form of its own: it carries its result
// rather than leave one to be read from the thread's last error.
struct UnknownFailure {
    // Defaults to (library, unknown); a bare throw of it reports that pair instead of whatever
    // last error the thread happens to hold.
    ResultPair result{kResultLibrary, kCodeUnknown};
};

// The refusal of a file the probe did not take for the library's own.
LibraryCode RefusalOf(HeaderMatch match)
{
    // Callers use this only for a verdict other than kThisFormat; kThisFormat breaks out and would
    // fall to kCodeUnknown.
    switch (match) {
    case HeaderMatch::kThisFormat: break;
    case HeaderMatch::kNotAContainer: return kCodeNotContainer;
    case HeaderMatch::kOtherVersion: return kCodeOtherVersion;
    case HeaderMatch::kNewerVersion: return kCodeNewerVersion;
    }
    return kCodeUnknown;
}

}  // namespace

// The identity supplies the dialect and the header probe, the engine makes each job's writer or
// reader, and the throttle built from ticks is handed to each of them.
template <typename String>
BasicJobService<String>::BasicJobService(Identity identity, std::unique_ptr<BasicEngine<String>> engine,
                                         TickSource ticks)
    : identity_(identity), engine_(std::move(engine)), throttle_(std::move(ticks))
{
}

// The first and the last two arguments are ignored. Returns 0 on success, a library code, or -1
// when the failure is a system error.
template <typename String>
int32_t BasicJobService<String>::Execute(int32_t, std::basic_string_view<Char> jobString, int32_t, int32_t)
{
    // Test and set in one hold of the busy cell: two callers never both start.
    if (status_.busy.Exchange(1) != 0) {
        // The busy cell is left set, because the running job still owns it; clearing it here would
        // let a third caller start alongside the first.
        status_.SetResult({kResultLibrary, kCodeBusy});
        return kCodeBusy;
    }
    // Cleared up front, so a job that fails to parse reports no warnings or unrestored entries
    // left over from an earlier job.
    status_.lastWarnings.Set({});
    status_.lastUnrestored.Set({});
    // A stale error from before the job must not be taken for the job's own.
    platform::SetLastError(0);
    int32_t result = kCodeUnknown;
    try {
        BasicJobRequest<String> request;
        // A string that parses but names no operation (kNoOperation) is refused as invalid, the
        // same as one that does not parse.
        if (!ParseJobString<String>(jobString, identity_.dialect, request) ||
            (request.operation != kEncrypt && request.operation != kDecrypt)) {
            status_.SetResult({kResultLibrary, kCodeInvalidJob});
            result = kCodeInvalidJob;
        } else {
            result = request.operation == kEncrypt ? RunEncryption(request) : RunDecryption(request);
        }
    } catch (...) {
        result = RecordCurrentException();
    }
    // Reached on every path, because the catch above takes every exception, so the busy cell is
    // always released.
    status_.busy.Set(0);
    if (result == 0) RecordSuccess();
    return result;
}

template <typename String>
NotifyTarget BasicJobService<String>::CurrentTarget()
{
    // A snapshot taken as the job starts; SetNotifyWindow calls made later do not reach a job that
    // is already running.
    NotifyTarget target;
    target.message = status_.notifyMessage.Get();
    target.window = status_.notifyWindow.Get();
    return target;
}

template <typename String>
int32_t BasicJobService<String>::RunEncryption(const BasicJobRequest<String>& request)
{
    // Created outside the try so that SendEnd below can always reach it; a null writer throws to
    // Execute, which records (library, unknown).
    std::unique_ptr<BasicContainerWriter<String>> writer = engine_->CreateWriter(CurrentTarget(), throttle_);
    if (!writer) {
        throw UnknownFailure{};  // no engine in this build
    }
    int32_t result = 0;
    try {
        for (const String& input : request.inputs) writer->AddInput(input);
        writer->SetComment(request.comment);
        EncryptionSettings<String> settings;
        settings.password = request.password.Clone();
        settings.keyLength = request.keyLength;
        settings.blockLength = request.blockLength;
        settings.cipher = request.cipher;
        settings.cipherMode = request.cipherMode;
        for (const crypto::SecretBytes& key : request.userKeys) settings.userKeys.push_back(key.Clone());
        settings.compress = request.compress;
        settings.kdfMemoryMiB = request.kdfMemoryMiB;
        settings.kdfPasses = request.kdfPasses;
        settings.slotKeys = request.slotKeys.Clone();
        settings.threads = JobThreads();
        // A refused cipher or password setting carries no failure of its own, so it ends as
        // (library, unknown).
        if (!writer->SetPasswordAndCipher(settings)) {
            throw UnknownFailure{};
        }
        writer->SetContainerPath(request.containerPath);
        writer->Prepare();
        writer->Write();
        // Warnings are stored only on success; after a failure, the empty list Execute set
        // remains.
        status_.lastWarnings.Set(writer->Warnings());
        RecordSuccess();
    } catch (...) {
        result = RecordCurrentException();
    }
    // Runs on both outcomes, after the result is recorded, and tells the writer whether the job
    // succeeded.
    writer->SendEnd(result == 0);
    return result;
}

template <typename String>
int32_t BasicJobService<String>::RunDecryption(const BasicJobRequest<String>& request)
{
    // The request is const, so each secret is cloned into the job rather than moved.
    DecryptionJob<String> job;
    job.containerPath = request.containerPath;
    job.outputFolder = request.outputFolder;
    job.password = request.password.Clone();
    job.userKeyDecryption = request.userKeyDecryption;
    job.slotKeys = request.slotKeys.Clone();
    job.salvage = request.salvage;
    job.fromStandardInput = request.fromStandardInput;
    for (const crypto::SecretBytes& key : request.userKeys) job.userKeys.push_back(key.Clone());
    job.target = CurrentTarget();
    job.confirmOverwrite = request.confirmOverwrite;
    job.skipWhenSameOrNewer = request.skipWhenSameOrNewer;
    job.createFolder = request.createFolder;
    job.noDoubleFolder = request.noDoubleFolder;
    job.threads = JobThreads();

    std::unique_ptr<BasicContainerReader<String>> reader = engine_->CreateReader(std::move(job), throttle_);
    if (!reader) {
        throw UnknownFailure{};  // no engine in this build
    }
    int32_t result = 0;
    try {
        reader->OpenContainer();
        reader->ReadRecords();
        // Either refusal ends as (library, unknown). TakeInventory instead reports (1, 2), (1, 6)
        // or (1, 7) for these same steps.
        if (!reader->CheckKeyRecord() || !reader->UnlockDataKey()) {
            throw UnknownFailure{};
        }
        reader->CreateExtractor();
        const uint64_t total = reader->ParseEntryList();
        reader->SendStart(total);
        reader->ExtractAll();
        reader->CloseContainer();
        RecordSuccess();
    } catch (...) {
        result = RecordCurrentException();
    }
    // Stored whether or not the job failed, so a job cut short still reports what it skipped and
    // what it warned about.
    status_.lastUnrestored.Set(reader->Unrestored());
    status_.lastWarnings.Set(reader->Warnings());
    reader->SendEnd(result == 0);
    return result;
}

template <typename String>
void BasicJobService<String>::RecordSuccess()
{
    status_.SetResult({kResultNone, 0});
}

template <typename String>
void BasicJobService<String>::RecordFailure(ResultPair result, const String& text)
{
    status_.SetResult(result, text);
}

template <typename String>
int32_t BasicJobService<String>::RecordCurrentException()
{
    ResultPair result{kResultLibrary, kCodeUnknown};
    String text;
    const auto unknown = [&] {
        // The thread's last error, zeroed at Execute's start, becomes a system result only when
        // something has set it since; otherwise the result stays (library, unknown).
        const platform::Win32Error error = platform::GetLastError();
        result = error != 0 ? ResultPair{kResultSystem, static_cast<int32_t>(error)}
                            : ResultPair{kResultLibrary, kCodeUnknown};
    };
    try {
        // Rethrows the exception in flight so it can be sorted by type; this must only be called
        // from inside a catch handler.
        throw;
    } catch (const UnknownFailure& failure) {
        result = failure.result;
    } catch (const LibraryRefusal& refusal) {
        result = {kResultLibrary, refusal.code};
        text = FromUtf16<String>(refusal.text);
    } catch (UESFile::_tagEroor error) {
        // Only cancellation from the notification window gets its own code; every other engine
        // error shares kCodeEngineError.
        result = {kResultLibrary, error == UESFile::UESF_CANCELLED ? kCodeCancelled : kCodeEngineError};
    } catch (const MFCEx::CFileExceptionW& error) {
        result = {kResultSystem, error.m_lOsError};
        text = FromUtf16<String>(error.m_strFileName);
    } catch (UUnicodeUtility::_ThrowCode code) {
        // In the legacy dialect, a character with no code page form is reported as not
        // representable; other dialects fall back to the last error.
        if (identity_.dialect == JobDialect::Legacy)
            result = {kResultLibrary,
                      code == UUnicodeUtility::kNoSystemCodePageForm ? kCodeNotRepresentable : kCodeUnknown};
        else unknown();
    } catch (...) {
        unknown();
    }
    status_.SetResult(result, text);
    // A system result returns -1, so an OS error number is never mistaken for a library code.
    return result.kind == kResultLibrary ? result.code : -1;
}

template <typename String>
bool BasicJobService<String>::IsBusy()
{
    return status_.busy.Get() != 0;
}

template <typename String>
bool BasicJobService<String>::SetNotifyWindow(platform::WindowHandle window, uint32_t message)
{
    // A handle that is not a window clears both cells, so no message is ever posted to it.
    const bool exists = platform::IsWindow(window);
    status_.notifyWindow.Set(exists ? window : 0);
    status_.notifyMessage.Set(exists ? message : 0);
    return exists;
}

template <typename String>
bool BasicJobService<String>::ClearNotifyWindow()
{
    status_.notifyWindow.Set(0);
    status_.notifyMessage.Set(0);
    return true;
}

template <typename String>
void BasicJobService<String>::GetLastResult(ResultPair& result)
{
    result = status_.lastResult.Get();
}

template <typename String>
int32_t BasicJobService<String>::GetLastErrorText(Char* buffer, uint32_t bufferBytes)
{
    return CopyTextToBuffer(status_.lastErrorText.Get(), buffer, bufferBytes);
}

template <typename String>
std::u16string BasicJobService<String>::CheckedPath(const String& path)
{
    std::optional<std::u16string> wide = ToUtf16Checked(path);
    // A path that does not convert fails as an OS invalid-name error, carrying the lossy
    // conversion as its text.
    if (!wide) MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorInvalidName), ToUtf16(path));
    return *wide;
}

template <typename String>
int32_t BasicJobService<String>::CheckContainer(const String& path)
{
    try {
        // A '?' is what conversion to code page 932 leaves for a lost character;
        // on Linux a name may hold a real one, so only a path that then leads
        // nowhere counts as lost.
        if (identity_.dialect == JobDialect::Legacy && path.find(static_cast<Char>('?')) != String::npos &&
            !platform::PathExists(path)) {
            RecordFailure({kResultLibrary, kCodeNotRepresentable}, path);
            return 0;
        }
        const std::u16string wide = CheckedPath(path);
        uint32_t attributes = platform::GetFileAttributes(wide);
        if (attributes == platform::kInvalidFileAttributes) MFCEx::ThrowLastOsError(wide);
        std::u16string longPath;
        // The long form of the name is tested as well whenever it differs from the given path.
        if (!platform::GetLongPathName(wide, longPath)) MFCEx::ThrowLastOsError(wide);
        if (longPath != wide) {
            attributes = platform::GetFileAttributes(longPath);
            if (attributes == platform::kInvalidFileAttributes) MFCEx::ThrowLastOsError(longPath);
        }
        // A FIFO, socket or device is no container, and reading one may wait for ever.
        if ((attributes & platform::kFileAttributeDirectory) != 0 || !platform::IsRegularFile(longPath)) {
            RecordFailure({kResultLibrary, kCodeNotContainer}, path);
            return 0;
        }
        // shareDenyWrite keeps writers out while the header is probed.
        MFCEx::CFileW file(longPath, MFCEx::CFileW::modeRead | MFCEx::CFileW::shareDenyWrite);
        // Checked again on what was opened: the name may have been swapped meanwhile.
        const HeaderMatch match = file.IsRegularFile() ? identity_.probeHeader(file) : HeaderMatch::kNotAContainer;
        file.Close();
        // For example, a probe verdict of kOtherVersion is recorded as (library,
        // kCodeOtherVersion).
        if (match != HeaderMatch::kThisFormat) {
            RecordFailure({kResultLibrary, RefusalOf(match)}, path);
            return 0;
        }
        RecordSuccess();
        return 1;
    } catch (...) {
        RecordCurrentException();
        return 0;
    }
}

template <typename String>
ContainerHandle BasicJobService<String>::OpenContainer(const String& path)
{
    try {
        // The returned handle owns the file; every failure returns nullptr with the result already
        // recorded.
        auto container = std::make_unique<ContainerFile>();
        container->path = CheckedPath(path);
        MFCEx::CFileExceptionW openError;
        if (!container->file.Open(container->path, MFCEx::CFileW::modeRead | MFCEx::CFileW::shareDenyWrite,
                                  &openError)) {
            // An open error without a file name is given the path, so the error text still names
            // the file.
            if (openError.m_strFileName.empty()) openError.m_strFileName = container->path;
            throw openError;
        }
        // Another version is opened: the calls that follow say what they make of it.
        if (!container->file.IsRegularFile() || identity_.probeHeader(container->file) == HeaderMatch::kNotAContainer) {
            // Only a file that is not a container is refused here; another or newer version still
            // opens, unlike in CheckContainer.
            RecordFailure({kResultLibrary, kCodeNotContainer}, path);
            return nullptr;
        }
        RecordSuccess();
        return container;
    } catch (...) {
        RecordCurrentException();
        return nullptr;
    }
}

template <typename String>
int32_t BasicJobService<String>::CloseContainer(ContainerHandle handle)
{
    // A null handle returns -1 and leaves the recorded result untouched; otherwise the call
    // returns 0 even when Close throws, and that failure shows only in the result pair.
    if (!handle) return -1;
    try {
        handle->file.Close();
        RecordSuccess();
    } catch (...) {
        RecordCurrentException();
    }
    return 0;
}

// The member definitions live in this file, so both string types used by the libraries are
// instantiated here.
template class BasicJobService<std::string>;
template class BasicJobService<std::u16string>;

}  // namespace qxv::jobservice
