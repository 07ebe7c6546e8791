/*
 * Finds which format library reads a container and, before a reading job starts, checks that its
 * password or key will be accepted the way that library's own decryption judges it.
 * ContainerFormat and InputFormat pick the FormatDescription for a path or for standard input.
 * Unlock then narrows the path and password into the library's string type, opens a handle and
 * runs the check that fits the format and the keys given, closing the handle on each return and
 * refusal. Failures leave as an AccessFailure that holds the library's result pair and a file
 * name, which Report turns into the printed message and exit status through Conclude.
 */
#include "cli/container_access.h"

#include <unistd.h>

#include "cli/display_text.h"
#include "cli/job_runner.h"
#include "cli/usage_error.h"
#include "formats/registry.h"

namespace qxv::cli {
namespace {

using jobservice::kCodeNotRepresentable;
using jobservice::kCodeOtherVersion;
using jobservice::kResultLibrary;

}  // namespace

const formats::FormatDescription& ContainerFormat(const std::u16string& path)
{
    const formats::Detection detection = formats::DetectFormat(path);
    // A null format means no library recognised the container; the detection's own result pair and
    // file name travel in the exception.
    if (detection.format == nullptr) throw AccessFailure{detection.result, detection.fileName};
    return *detection.format;
}

const formats::FormatDescription& InputFormat(const PasswordOptions& password)
{
    // Refused before anything is read: the password and the container cannot both come from file
    // descriptor 0.
    if (password.descriptor == STDIN_FILENO)
        throw UsageError{
            "--password-fd 0 is standard input, which brings the container: give the password another way"};
    if (isatty(STDIN_FILENO) == 1)
        throw UsageError{"standard input is a terminal: pipe the container in (cat c.lock | qxvtr decrypt -)"};
    // The first format in registration order that reads from input is used; the header expects
    // exactly one to do so.
    for (const formats::FormatDescription* format : formats::Formats())
        if (format->ReadsFromInput()) return *format;
    throw UsageError{"no format of this build reads a container from standard input"};
}

std::optional<std::string> InputRefusal(const jobservice::ResultPair& result)
{
    // Only the exact pair (library, not a container) is reworded; every other failure on input
    // keeps its usual message.
    if (result == jobservice::ResultPair{kResultLibrary, jobservice::kCodeNotContainer})
        return "standard input holds no modern-format container: only the modern format (format 3) can be read "
               "from a pipe; save any other container to a file and give its name";
    return std::nullopt;
}

template <typename String>
OpenedContainer<String> Unlock(const formats::FormatCalls<String>& calls, const std::u16string& path,
                               std::u16string_view password, bool keyGiven, bool slowPasswordKey)
{
    auto& service = calls.service();
    // The path is converted first: a path the library's text cannot hold is kCodeNotRepresentable,
    // reported against the wide path.
    const std::optional<String> narrowPath = TextIn<String>::From(path);
    if (!narrowPath) throw AccessFailure{{kResultLibrary, kCodeNotRepresentable}, path};
    auto narrowPassword = TextIn<String>::SecretFrom(password);
    // A password the legacy format cannot hold cannot be its password either.
    if (!narrowPassword) throw AccessFailure{{kResultLibrary, jobservice::kCodeWrongPassword}, path};

    // failure reads the library's last result and error text when it is called, so each use comes
    // right after the failing call.
    const auto failure = [&] {
        return AccessFailure{service.LastResult(), formats::DecodedText(service.LastErrorText().c_str())};
    };
    jobservice::ContainerHandle handle = calls.openContainer(service, *narrowPath);
    if (!handle) throw failure();
    const auto close = [&] { service.CloseContainer(std::move(handle)); };
    // A Windows format's own password check reads its first key record, while
    // its decryption takes the last (legacy) or any that opens (current): the
    // reader's own steps decide here, so decrypt and test never disagree. The
    // modern format has one header, and its check keeps the slow password key
    // for the job.
    if (!keyGiven && !slowPasswordKey) {
        // With neither a key nor a slow password key, the handle is closed at once and the
        // password is judged by a key-depth inventory, the same reader a decryption runs; any
        // answer but 1 refuses.
        close();
        jobservice::ContainerInventory inventory;
        if (calls.takeInventory(service, *narrowPath, *narrowPassword, {}, jobservice::InventoryDepth::kKey,
                                inventory) != 1)
            throw failure();
        // The narrowed path and password are moved into the result for the job that follows.
        return {*narrowPath, std::move(*narrowPassword)};
    }
    // On the other paths the handle's key record must first pass checkKeyRecord, whether or not a
    // key was given.
    if (calls.checkKeyRecord(service, *handle) != 1) {
        // The refusal is captured before close, so the pair reported is the failed check's and not
        // that of the close call.
        AccessFailure refused = failure();
        close();
        throw refused;
    }
    // With a key the job itself tries the password and each key.
    if (!keyGiven) {
        // The check may take seconds of key derivation: a signal cancels it as it does a job.
        auto loop = platform::MessageLoop::Create();
        // A message window whose handler returns -1 to the library's notifications once a cancel
        // has been requested, and 0 otherwise.
        const platform::WindowHandle window = platform::RegisterWindow(
            [](uint32_t, platform::MessageParam, platform::MessageParam) -> platform::MessageResult {
                return CancelRequested() ? -1 : 0;
            },
            loop);
        service.SetNotifyWindow(window, kNotifyMessage);
        const int32_t verified = calls.verifyPassword(service, *handle, *narrowPassword);
        // The window is detached from the service before it is destroyed, so no notification is
        // sent to a window that is gone.
        service.ClearNotifyWindow();
        platform::DestroyWindow(window);
        if (verified != 1) {
            AccessFailure refused = failure();
            close();
            throw refused;
        }
    }
    close();
    return {*narrowPath, std::move(*narrowPassword)};
}

void NoteKeysAlone(ResultContext& context, const PasswordOptions& options, bool passwordGiven)
{
    // Keys count as used alone only when no password was given; with a password both flags stay
    // false.
    context.usedMachineKey = options.machineKey && !passwordGiven;
    context.usedUserKeys = !options.userKeysHex.empty() && !passwordGiven;
}

int Report(const AccessFailure& failure, const std::string& container, const PasswordOptions& options,
           bool passwordGiven, bool verbose)
{
    ResultContext context;
    context.container = container;
    NoteKeysAlone(context, options, passwordGiven);
    JobReport report;
    report.result = failure.result;
    report.fileName = failure.fileName;
    OutputOptions output;
    output.verbose = verbose;
    return Conclude(report, context, output);
}

// Explicit instantiations for the two string types the libraries take, because the template's body
// is defined only in this file.
template OpenedContainer<std::string> Unlock(const formats::FormatCalls<std::string>&, const std::u16string&,
                                             std::u16string_view, bool, bool);
template OpenedContainer<std::u16string> Unlock(const formats::FormatCalls<std::u16string>&, const std::u16string&,
                                                std::u16string_view, bool, bool);

}  // namespace qxv::cli
