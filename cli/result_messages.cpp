/*
 * Turns a job's result pair into an exit status and an English sentence. DescribeResult dispatches
 * on the pair's kind. System errors are matched against a table of Win32 numbers. Library codes go
 * to LibraryVerdict, which reads ResultContext to tell which keys were tried, whether the job was
 * writing, and what was damaged. The fileName argument is the library's error text; it names the
 * file when the context gives no container name, and for one code it carries an amount instead.
 */
#include "cli/result_messages.h"

#include "cli/exit_status.h"
#include "platform/win32_error.h"

namespace qxv::cli {
namespace {

using namespace jobservice;
using namespace platform;

// Pairs one Win32 number with the words that come before the file name in its message.
struct SystemErrorWords {
    Win32Error error;
    const char* words;  // the file name follows
};

// Win32 numbers as the file layer maps them from errno.
constexpr SystemErrorWords kSystemErrors[] = {
    {kErrorFileNotFound, "file not found: "},
    {kErrorPathNotFound, "folder not found: "},
    {kErrorTooManyOpenFiles, "too many open files at "},
    {kErrorAccessDenied, "permission denied: "},
    {kErrorNotEnoughMemory, "out of memory at "},
    {kErrorWriteProtect, "read-only file system: "},
    {kErrorSharingViolation, "file in use by another program: "},
    {kErrorLockViolation, "file in use by another program: "},
    {kErrorHandleEof, "file ended early: "},
    {kErrorHandleDiskFull, "disk full while writing "},
    {kErrorDiskFull, "disk full while writing "},
    {kErrorFileExists, "already exists: "},
    {kErrorAlreadyExists, "already exists: "},
    {kErrorInvalidName, "invalid name: "},
    {kErrorFilenameExceedsRange, "name too long: "},
    {kErrorDirectory, "not a folder: "},
    {kErrorDirNotEmpty, "folder not empty: "},
    {kErrorNoUnicodeTranslation, "name not representable: "},
    {kErrorIoDevice, "input/output error at "},
};

// A linear search of the table; several numbers share words, such as both disk-full codes. A
// number not listed is shown raw: error n at NAME becomes "system error n at NAME".
std::string SystemMessage(int32_t error, const std::string& fileName)
{
    for (const SystemErrorWords& entry : kSystemErrors)
        if (static_cast<int32_t>(entry.error) == error) return entry.words + fileName;
    return "system error " + std::to_string(error) + " at " + fileName;
}

// When only keys were to open the container: which ones did not.
std::string NoKeyOpens(const ResultContext& context)
{
    // Both flags set means both kinds of key were tried and none worked. With neither flag set the
    // machine-key wording is returned, but both callers reach this only when keysAlone holds.
    if (context.usedUserKeys && context.usedMachineKey)
        return "neither the given user keys nor the key of this user and machine opens ";
    if (context.usedUserKeys) return "no given user key opens ";
    return "no key of this user and machine opens ";
}

Verdict LibraryVerdict(int32_t code, const std::string& fileName, const ResultContext& context)
{
    // True when only keys, and no password, were offered. This turns a wrong-password code, or an
    // unlisted code while reading, into a "no key opens" sentence.
    const bool keysAlone = context.usedMachineKey || context.usedUserKeys;
    // The context's container name wins; otherwise the library's error text names the file.
    const std::string& container = context.container.empty() ? fileName : context.container;
    switch (code) {
    case kCodeNotContainer: return {kExitNotContainer, "not a container: " + container};
    case kCodeOtherVersion: return {kExitNotContainer, "unsupported container version or cipher: " + container};
    case kCodeNotRepresentable:
        return {kExitFailed, "a name has no code page 932 form, which the legacy format needs" +
                                 (fileName.empty() ? std::string() : ": " + fileName)};
    case kCodeBusy: return {kExitFailed, "the library is busy with another job"};
    case kCodeInvalidJob: return {kExitFailed, "invalid job string"};
    // The checks run in order: keys alone first, then a known hint of what would open the
    // container, then the plain wrong-password sentence.
    case kCodeWrongPassword:
        if (keysAlone) return {kExitWrongKey, NoKeyOpens(context) + container};
        if (!context.opensWith.empty())
            return {kExitWrongKey, "no key given opens " + container + ": it opens with " + context.opensWith};
        return {kExitWrongKey, "wrong password: " + container};
    case kCodeNoPasswordRecord:
        return {kExitWrongKey,
                container + " has no password key: it opens only with a user key (--user-key or --machine-key)"};
    // The same code is the writer's own failure while encrypting and damage while reading. When
    // reading, the damaged part is named if known, e.g. "damaged container (directory): x".
    case kCodeEngineError:
        if (context.writingContainer) return {kExitFailed, "internal or compression error while writing " + container};
        return {kExitNotContainer, "damaged container" +
                                       (context.damagedPart.empty() ? "" : " (" + context.damagedPart + ")") + ": " +
                                       container};
    case kCodeCancelled: return {kExitCancelled, "cancelled"};
    case kCodeRefusedPublicKey:
        return {kExitNotContainer,
                "a public key in " + container + " is one no writer makes (of small order): refused, nothing opened"};
    case kCodeNewerVersion:
        return {kExitNotContainer, "made by a newer version of this program, which this one cannot read: " + container};
    case kCodeCostTooHigh:
        return {kExitNotContainer,
                "the header asks for more memory or passes for the password key than a reader "
                "grants (damaged or hostile): " +
                    container};
    case kCodeCostTooLow:
        return {kExitNotContainer,
                "the header makes the password key cheaper than any writer does (edited to ease "
                "guessing): " +
                    container};
    case kCodeEndMissing:
        return {kExitNotContainer,
                "its end is missing (cut short, or bytes added after it), where the map of its files is "
                "kept; qxvtr decrypt --salvage restores the whole files before the damage: " +
                    container};
    case kCodeNoEntryRecords:
        return {kExitNotContainer,
                "written by a version whose files carry no entry records, so nothing "
                "can be found without its index: " +
                    container};
    case kCodeNeedsAFile:
        return {kExitUsage,
                "written by a version whose files carry no entry records, so it can be read only from a "
                "file, not from a pipe: save it to a file and give its name (" +
                    container + ")"};
    // Here fileName carries the memory amount rather than a name; without it the sentence says
    // "more".
    case kCodeKeyNeedsMemory:
        return {kExitFailed, "the password key needs " + (fileName.empty() ? std::string("more") : fileName) +
                                 " of memory, more than this process may use (see ulimit -v): " + container};
    case kCodeAltered:
        return {kExitNotContainer,
                "altered since it was written: the key opens it, but its data or index changed: " + container};
    default: break;
    }
    // An unlisted code while reading with keys alone is blamed on the keys and gets the wrong-key
    // status. Otherwise the result is a generic failure that names the container if one is known.
    if (keysAlone && !context.writingContainer) return {kExitWrongKey, NoKeyOpens(context) + container};
    return {kExitFailed, "failed for an unknown reason" + (container.empty() ? std::string() : ": " + container)};
}

}  // namespace

// Success carries an empty message. A system error names fileName, or the container when fileName
// is empty.
Verdict DescribeResult(ResultPair result, const std::string& fileName, const ResultContext& context)
{
    switch (result.kind) {
    case kResultNone: return {kExitSuccess, {}};
    case kResultLibrary: return LibraryVerdict(result.code, fileName, context);
    case kResultSystem:
        return {kExitFailed, SystemMessage(result.code, fileName.empty() ? context.container : fileName)};
    }
    // Reached only for a kind outside the three handled.
    return {kExitFailed, "failed for an unknown reason"};
}

}  // namespace qxv::cli
