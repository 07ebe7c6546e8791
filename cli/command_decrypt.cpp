// qxvtr decrypt: restores containers of either format, found by their header.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <string_view>

#include "app/job_builders.h"
#include "cli/command_options.h"
#include "cli/commands.h"
#include "cli/container_access.h"
#include "cli/display_text.h"
#include "cli/exit_status.h"
#include "cli/inventory.h"
#include "cli/job_runner.h"
#include "cli/key_options.h"
#include "cli/usage_error.h"
#include "platform/win32_error.h"

namespace qxv::cli {
namespace {

// %KEYS% is a placeholder that Help swaps for the key-option text.
const char* const kHelpText =
    "usage: qxvtr decrypt [-o FOLDER] [--overwrite ask|all|none|newer] [--folder auto|always|never]\n"
    "                     [PASSWORD OPTIONS] [-q|--progress=lines] CONTAINER...|-\n"
    "Restores each container (any format) into FOLDER, by default the current folder.\n"
    "With - (modern format only), reads one container from standard input, a pipe, once\n"
    "from front to end: each file is restored as its last chunk opens, and the index and\n"
    "trailer at the end must confirm exactly the entries read; a container cut short or\n"
    "with a damaged end keeps only the files restored whole before it, and ends with status 4.\n"
    "It goes straight into FOLDER (--folder always is refused: it has no name), and the\n"
    "password comes from --password-file, QXVTR_PASSWORD, another descriptor or the terminal.\n"
    "  -o, --output FOLDER   where to restore; created when missing (not its parents)\n"
    "  --overwrite ask       ask on the terminal before replacing a file (default;\n"
    "                        without a terminal the job is cancelled, status 5)\n"
    "  --overwrite all       replace existing files without asking\n"
    "  --overwrite none      keep every existing file\n"
    "  --overwrite newer     replace a file only with a newer or equally old one\n"
    "  --folder auto         a folder named after the container, unless the container holds\n"
    "                        just one folder (default)\n"
    "  --folder always       always a folder named after the container\n"
    "  --folder never        straight into FOLDER\n"
    "  --user-key HEX        open with this 16-byte key (32 hex digits) instead of a\n"
    "                        password; may be given more than once\n"
    "  --machine-key         open with this user's key on this machine instead of a password\n"
    "%KEYS%"
    "  --threads N           use at most N threads (default: one a core)\n"
    "  --salvage             modern format: restore what a container cut short, or with a\n"
    "                        damaged end, still holds whole, walking it from the front;\n"
    "                        names what it could not restore and ends with status 4\n"
    "The password is asked on the terminal, or taken from --password-file FILE,\n"
    "--password-fd N or QXVTR_PASSWORD (see qxvtr --help).\n";

// Builds the text once, on the first call, and keeps it in a static, so the returned pointer stays
// valid.
const char* Help()
{
    static const std::string help = [] {
        std::string text = kHelpText;
        // 6 is the length of "%KEYS%". The placeholder must stay in kHelpText, or find returns
        // npos and replace throws.
        text.replace(text.find("%KEYS%"), 6, ReadingKeyHelp());
        return text;
    }();
    return help.c_str();
}

// The job options behind each readable name.
struct OverwriteChoice {
    const char* name;
    bool confirm, skipWhenSameOrNewer;
    int answer;  // to every question the engine still asks: 0 asks on the terminal
};
// Each entry is the flags the decrypt job is built with, plus the answer RunWithProgress gives to
// overwrite questions. Only "ask" leaves those questions to the terminal, and "all" turns asking
// off entirely.
constexpr OverwriteChoice kOverwriteChoices[] = {
    {"ask", true, false, 0},
    {"all", false, false, 0},
    {"none", true, false, 4},  // no to all
    {"newer", true, true, 4},  // same or newer never asks; an older one is kept
};

struct FolderChoice {
    const char* name;
    bool create, noDoubleFolder;
};
// auto and always both create a folder; only auto also avoids a second folder when the container
// holds just one.
constexpr FolderChoice kFolderChoices[] = {{"auto", true, true}, {"always", true, false}, {"never", false, false}};

// Starts as ask and auto, the first entry of each table, which matches the defaults the help
// names.
struct DecryptOptions {
    std::string output;
    OverwriteChoice overwrite = kOverwriteChoices[0];
    FolderChoice folder = kFolderChoices[0];
    PasswordOptions password;
    KeyOptions keys;
    OutputOptions display = DefaultOutput();
    container::pipeline::ThreadBudget threads;
    bool salvage = false;
};

// Matches the value exactly against each entry's name, in table order. An unknown value becomes a
// UsageError naming the option, so a mistyped choice never falls back to a default.
template <typename Choice, size_t N>
Choice Pick(const Choice (&choices)[N], const std::string& name, const char* option)
{
    for (const Choice& choice : choices)
        if (name == choice.name) return choice;
    throw UsageError{std::string("unknown value for ") + option + ": " + name};
}

// A key's hex digits, which are ASCII, in UTF-16.
std::u16string Wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// fromInput: path is only the name of the container on standard input.
template <typename String>
int Decrypt(const formats::FormatDescription& format, const DecryptOptions& options, const std::u16string& path,
            const std::u16string& folder, std::u16string_view password, const crypto::SecretString<char16_t>& keyJob,
            bool fromInput)
{
    // The calls for this format in its text type; String is chosen by the Visit in DecryptEach.
    const formats::FormatCalls<String>& calls = format.CallsIn<String>();
    const bool slotKeys = options.keys.Any();
    // Only the format with a KDF cost takes slot keys; the others are refused before anything is
    // opened.
    if (slotKeys && !format.kdfCost)
        throw UsageError{"key files, identities and recovery keys open only the third format"};
    // The other formats' readers restore every whole file before a cut already.
    if (options.salvage && !format.kdfCost)
        throw UsageError{"--salvage is for the modern format (format 3); decrypt restores the whole files of " +
                         Printable(std::u16string_view(path)) + " without it"};
    // With a key file, an identity or a recovery key the password alone may
    // open nothing, and what comes on standard input is read once: the job judges them all.
    OpenedContainer<String> opened =
        fromInput ? OpenedContainer<String>{*TextIn<String>::From(path), *TextIn<String>::SecretFrom(password)}
                  : Unlock(calls, path, slotKeys ? u"" : password, options.password.AnyKey() || slotKeys,
                           format.kdfCost.has_value());
    // With slot keys the job still needs the real password, which was held back from Unlock above.
    if (slotKeys) opened.password = *TextIn<String>::SecretFrom(password);
    const std::optional<String> outputFolder = TextIn<String>::From(folder);
    // A folder with no form in this format's text type fails with kCodeNotRepresentable, reported
    // like any other access failure.
    if (!outputFolder) throw AccessFailure{{jobservice::kResultLibrary, jobservice::kCodeNotRepresentable}, folder};
    // The job string comes from the same builder the program uses; the switches below are appended
    // to it.
    auto job = app::BuildDecryptJob(opened.path, opened.password, *outputFolder, options.overwrite.confirm,
                                    options.overwrite.skipWhenSameOrNewer, options.folder.create,
                                    options.folder.noDoubleFolder);
    for (const std::string& hex : options.password.userKeysHex) job += *TextIn<String>::From(u" -U" + Wide(hex));
    if (options.password.machineKey) job += *TextIn<String>::From(u" -u");
    // Only the UTF-16 format carries the key-file and recipient options; for the others keyJob is
    // left out.
    if constexpr (std::is_same_v<String, std::u16string>) job += keyJob.view();
    if (options.salvage) job += *TextIn<String>::From(u" -sv");
    if (fromInput) job += *TextIn<String>::From(u" -si");

    auto& service = calls.service();
    // The overwrite choice's answer is passed in so that none and newer never reach the terminal.
    const JobReport report = RunWithProgress(format, options.display.progress, options.overwrite.answer,
                                             options.threads, [&] { service.Execute(0, job, 0, 0); });
    if (fromInput) {
        // A refusal of standard input is a usage problem, so it exits with kExitUsage rather than
        // a job failure.
        if (const std::optional<std::string> refusal = InputRefusal(report.result)) {
            PrintError(*refusal);
            return kExitUsage;
        }
    }
    ResultContext context;
    // Tells Conclude whether any password was given, so a failure with keys alone can be described
    // as such.
    NoteKeysAlone(context, options.password, !password.empty());
    context.container = Printable(std::u16string_view(path));
    context.fromInput = fromInput;
    // What was on standard input cannot be read again to say which keys open it.
    if (report.result == jobservice::ResultPair{jobservice::kResultLibrary, jobservice::kCodeWrongPassword} &&
        !fromInput)
        context.opensWith = KindsThatOpen(path, slotKeys);
    // Conclude turns the report and this context into the printed message and the exit status.
    return Conclude(report, context, options.display);
}

// The -o folder when this run made it: a run that restores nothing into it
// takes it away again, as long as it is still that folder and empty.
struct MadeFolder {
    // The device and inode recorded at creation let RemoveIfEmpty tell this folder from another
    // one that has taken the same path since.
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;

    // Does nothing when path is empty, that is when this run did not make the folder or could not
    // stat it.
    void RemoveIfEmpty() const
    {
        struct stat now {};
        if (!path.empty() && stat(path.c_str(), &now) == 0 && now.st_dev == device && now.st_ino == inode)
            (void)rmdir(path.c_str());  // one that is not empty stays
    }
};

// -o names a folder the user wants: make it, but not the folders above it.
bool MakeOutputFolder(const std::string& folder, MadeFolder& made)
{
    // 0777 is reduced by the process umask as usual. Only the last component is made; missing
    // parents give ENOENT.
    if (mkdir(folder.c_str(), 0777) == 0) {
        struct stat st {};
        // If stat fails, made stays empty and the new folder is never removed later.
        if (stat(folder.c_str(), &st) == 0) made = {folder, st.st_dev, st.st_ino};
        return true;
    }
    // A path that already exists is accepted as it is; made stays empty, so it is never removed
    // afterwards.
    if (errno == EEXIST) return true;
    // ENOENT from mkdir means a folder above it is missing.
    const platform::Win32Error error =
        errno == ENOENT ? platform::kErrorPathNotFound : platform::Win32ErrorFromErrno(errno);
    ResultContext context;
    context.container = Printable(folder);
    PrintError(
        DescribeResult({jobservice::kResultSystem, static_cast<int32_t>(error)}, Printable(folder), context).message);
    return false;
}

// Each container on its own, as the program does; the first failure decides the status.
// fromInput: the one container comes on standard input.
int DecryptEach(const std::vector<std::u16string>& containers, const DecryptOptions& options,
                const std::u16string& folder, const crypto::SecretString<char16_t>& password,
                const crypto::SecretString<char16_t>& keyJob, bool fromInput)
{
    // Kept at the first non-success result; later containers are still tried.
    int status = kExitSuccess;
    for (const std::u16string& operand : containers) {
        int result = kExitSuccess;
        // With -, the single operand is replaced by kInputName for messages and the job.
        const std::u16string container = fromInput ? std::u16string(kInputName) : operand;
        try {
            // A file's format is read from its header; standard input's comes from InputFormat.
            const formats::FormatDescription& format =
                fromInput ? InputFormat(options.password) : ContainerFormat(container);
            result = format.Visit([&](const auto& calls) {
                return Decrypt<formats::TextOf<decltype(calls)>>(format, options, container, folder, password, keyJob,
                                                                 fromInput);
            });
        } catch (const AccessFailure& failure) {
            // The password check found no password slot, or none it opens: say what would open it.
            const bool noKey = !fromInput && failure.result.kind == jobservice::kResultLibrary &&
                               (failure.result.code == jobservice::kCodeWrongPassword ||
                                failure.result.code == jobservice::kCodeNoPasswordRecord);
            // KindsThatOpen reads the container's slots, which standard input cannot offer again,
            // hence the !fromInput test.
            const std::string ways = noKey ? KindsThatOpen(container, options.keys.Any()) : std::string();
            if (!ways.empty()) {
                PrintError("no key given opens " + Printable(std::u16string_view(container)) + ": it opens with " +
                           ways);
                result = kExitWrongKey;
            } else {
                result = Report(failure, Printable(std::u16string_view(container)), options.password, !password.empty(),
                                options.display.verbose);
            }
        }
        if (status == kExitSuccess) status = result;
        // A cancel stops the loop, leaving the remaining containers untouched.
        if (result == kExitCancelled) return kExitCancelled;
    }
    return status;
}

}  // namespace

// Parses options, checks keys, obtains the password, makes -o, then decrypts. A password problem
// or an -o failure ends the run before any container is read.
int DecryptCommand(const std::vector<std::string>& args)
{
    DecryptOptions options;
    const std::vector<std::string> operands = ReadArguments(args, [&](const std::vector<std::string>& a, size_t& i) {
        if (IsHelp(a[i])) throw HelpRequest{Help()};
        std::string value;
        if (TakeValue(a, i, "--output", options.output, "-o")) return true;
        if (TakeValue(a, i, "--overwrite", value)) {
            options.overwrite = Pick(kOverwriteChoices, value, "--overwrite");
            return true;
        }
        if (a[i] == "--salvage") {
            options.salvage = true;
            return true;
        }
        if (TakeValue(a, i, "--folder", value)) {
            options.folder = Pick(kFolderChoices, value, "--folder");
            return true;
        }
        return TakePasswordOption(a, i, options.password) || TakeKeyOption(a, i, options.keys, false) ||
               TakeOutputOption(a, i, options.display) || TakeThreadsOption(a, i, options.threads);
    });
    if (operands.empty()) throw UsageError{"decrypt needs at least one container"};
    // - anywhere among the operands switches to standard input, and then it must be the only one.
    const bool fromInput = std::ranges::find(operands, std::string(kInputOperand)) != operands.end();
    if (fromInput) {
        if (operands.size() != 1) throw UsageError{"a container on standard input (-) is read alone"};
        if (options.salvage)
            throw UsageError{
                "--salvage is for a container in a file: one read from standard input (-) gives "
                "back every whole file before a cut or damage already"};
        if (std::string_view(options.folder.name) == "always")
            throw UsageError{
                "--folder always names a folder after the container, and one on standard input has no "
                "name: give the folder with -o"};
        // Nothing after the first top-level entry is known when it is restored.
        options.folder = kFolderChoices[2];
        (void)InputFormat(options.password);  // a terminal, or a password from it too, before any password is asked
    }
    const std::string folder = options.output.empty() ? "." : options.output;
    const std::optional<std::u16string> wideFolder = platform::Utf16FromUtf8(folder);
    if (!wideFolder) throw UsageError{"the output folder is not valid UTF-8"};
    std::vector<std::u16string> containers;
    for (const std::string& operand : operands) {
        std::optional<std::u16string> wide = platform::Utf16FromUtf8(operand);
        if (!wide) throw UsageError{"a container path is not valid UTF-8"};
        containers.push_back(*wide);
    }

    (void)ReadingKeysOf(options.password);  // each key checked before any container is touched
    // The false argument selects the reading side; no recovery key is produced, hence nullptr.
    const crypto::SecretString<char16_t> keyJob = KeyJobOptions(options.keys, false, nullptr);
    crypto::SecretString<char16_t> password;
    try {
        // The password is required only when no user key, machine key, key file, identity or
        // recovery key could open the container instead.
        password = ObtainPassword(options.password, !options.password.AnyKey() && !options.keys.Any(), false);
    } catch (const PasswordProblem& problem) {
        PrintError(problem.message);
        return problem.cancelled ? kExitCancelled : kExitUsage;
    }
    MadeFolder madeOutput;
    // Done after the password, so a cancelled or refused password leaves no new folder behind.
    if (!options.output.empty() && !MakeOutputFolder(options.output, madeOutput)) return kExitFailed;
    const int status = DecryptEach(containers, options, *wideFolder, password, keyJob, fromInput);
    // Only a folder this run made, still empty and still the same folder, is removed.
    if (status != kExitSuccess) madeOutput.RemoveIfEmpty();
    return status;
}

}  // namespace qxv::cli
