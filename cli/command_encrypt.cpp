// qxvtr encrypt: files and folders into one container, through the same job
// string the program builds.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "app/job_builders.h"
#include "cli/command_options.h"
#include "cli/commands.h"
#include "cli/display_text.h"
#include "cli/exit_status.h"
#include "cli/job_runner.h"
#include "cli/key_options.h"
#include "cli/libraries.h"
#include "cli/password_source.h"
#include "cli/password_warning.h"
#include "cli/usage_error.h"
#include "cli/write_target.h"
#include "crypto/key_wrap.h"

namespace qxv::cli {
namespace {

// Pairs the name --cipher takes with the job parameters for that cipher and key length.
struct CipherChoice {
    std::string name;  // "aes256": the cipher's name in lower case, then its key length in bits
    app::EncryptJobParameters parameters;
    // The form a format's admitsCipher and defaultCipher compare with; the mode is CBC for every
    // choice.
    crypto::CipherParameters Stored() const
    {
        return {static_cast<uint32_t>(parameters.keyLength), static_cast<uint32_t>(parameters.blockLength),
                static_cast<uint32_t>(parameters.cipherId), crypto::MODE_CBC};
    }
};

// Every cipher of the table at each of its key lengths, in the table's order.
const std::vector<CipherChoice>& CipherChoices()
{
    // Built once. A key length is in bytes: a cipher named AES with a 32-byte length gives
    // "aes256".
    static const std::vector<CipherChoice> choices = [] {
        std::vector<CipherChoice> all;
        for (const crypto::CipherDescription& cipher : crypto::CipherTable()) {
            std::string name(cipher.name);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (const int32_t keyLength : cipher.keyLengths)
                all.push_back({name + std::to_string(keyLength * 8), app::CipherJobParameters(cipher, keyLength)});
        }
        return all;
    }();
    return choices;
}

// Returns nullptr for an unknown name. EncryptCommand rejects such a name before any other lookup
// dereferences the result.
const CipherChoice* FindChoice(const std::string& name)
{
    for (const CipherChoice& choice : CipherChoices())
        if (choice.name == name) return &choice;
    return nullptr;
}

// Every choice the format admits, in table order; it may be empty or hold one, cases
// CheckFormatTakes words differently.
std::vector<const CipherChoice*> ChoicesOf(const formats::FormatDescription& format)
{
    std::vector<const CipherChoice*> admitted;
    for (const CipherChoice& choice : CipherChoices())
        if (format.admitsCipher(choice.Stored())) admitted.push_back(&choice);
    return admitted;
}

// Compares the stored form with the format's default; a format whose default is missing from the
// table is a logic error, not a user error.
const CipherChoice& DefaultChoice(const formats::FormatDescription& format)
{
    for (const CipherChoice& choice : CipherChoices())
        if (choice.Stored() == format.defaultCipher) return choice;
    throw std::logic_error("a format's default cipher is not in the cipher table");
}

// The first format with a KDF cost range is taken as the modern one; its name and id fill several
// messages.
const formats::FormatDescription& ModernFormat()
{
    for (const formats::FormatDescription* format : formats::Formats())
        if (format->kdfCost) return *format;
    throw std::logic_error("no format keys with Argon2id");
}

// The format's choices as the help lists them, wrapped under the option's text.
std::string CipherChoiceList(const formats::FormatDescription& format)
{
    // Joins the admitted names with ", ", marking the default.
    std::string list;
    size_t lineStart = 0;
    for (const CipherChoice* choice : ChoicesOf(format)) {
        const std::string item = choice->name + (choice == &DefaultChoice(format) ? " (default)" : "");
        if (!list.empty()) {
            list += ',';
            // Measured from the current line start: when the text so far on the line, plus a space
            // and the next item, would pass 50 characters, an indented new line starts after the
            // comma.
            if (list.size() - lineStart + item.size() + 1 > 50) {
                list += "\n                         ";
                lineStart = list.size();
            }
            list += ' ';
        }
        list += item;
    }
    return list;
}

// "current or 2 (default), legacy or 1, ...", as --format takes them.
std::string FormatList()
{
    std::string list;
    for (const formats::FormatDescription* format : formats::Formats()) {
        if (!list.empty()) list += ",\n                          ";
        list += std::string(format->name) + " or " + std::to_string(format->id);
        // Compared by address with CurrentFormat, the format ChosenFormat falls back to.
        if (format == &formats::CurrentFormat()) list += " (default)";
        if (!format->windowsPeer) list += ": the Windows program cannot open it";
    }
    return list;
}

// The ranges and defaults printed are read from the modern format's KdfCostRange, so the help
// follows them.
std::string KdfHelp()
{
    const formats::FormatDescription& modern = ModernFormat();
    const formats::KdfCostRange& range = *modern.kdfCost;
    const std::string name(modern.name);
    return "  --kdf-memory MiB        " + name + " format: the password key's Argon2id memory,\n" +
           "                          " + std::to_string(range.minimumMemoryMiB) + " to " +
           std::to_string(range.maximumMemoryMiB) + " (default " + std::to_string(range.defaultMemoryMiB) +
           ")\n  --kdf-passes N          " + name + " format: its passes, " + std::to_string(range.minimumPasses) +
           " to " + std::to_string(range.maximumPasses) + " (default " + std::to_string(range.defaultPasses) + ")\n";
}

const char* const kHelpAfterCiphers =
    "  --compress              compress the files (zlib)\n"
    "  --comment TEXT          a comment anyone can read without the password\n"
    "  --legacy                write the legacy format (AES-128 only, names in code page 932)\n"
    "  --overwrite             replace an existing container (a regular file only: a link,\n"
    "                          folder, device, FIFO or socket there is refused)\n"
    "  --user-key HEX          also seal the container under this 16-byte key (32 hex digits);\n"
    "                          may be given more than once\n"
    "  --machine-key           also seal it under this user's key on this machine\n"
    "  --threads N             use at most N threads (default: one a core)\n"
    "The password is asked twice on the terminal, or taken from --password-file FILE,\n"
    "--password-fd N or QXVTR_PASSWORD (see qxvtr --help). With a user key, the machine\n"
    "key or a key option, a password is asked for only when one of those sources is given.\n"
    "A password that is easy to guess draws a warning on stderr (not with -q) and is used.\n";

// Built once into a static; the returned pointer stays valid for the process.
const char* Help()
{
    static const std::string help =
        "usage: qxvtr encrypt [-o CONTAINER] [--cipher NAME] [--compress] [--comment TEXT]\n"
        "                     [--legacy|--format FORMAT] [--kdf-memory MiB] [--kdf-passes N]\n"
        "                     [--overwrite] [PASSWORD OPTIONS]\n"
        "                     [-q|--progress=lines] PATH...\n"
        "Encrypts the files and folders into one container, by default PATH.lock beside the first PATH.\n"
        "  -o, --output CONTAINER  the container to write\n"
        "  --cipher NAME           " +
        CipherChoiceList(formats::CurrentFormat()) + "\n" +
        "  --format FORMAT         the format to write: " + FormatList() + "\n" + KdfHelp() + EncryptKeyHelp() +
        kHelpAfterCiphers;
    return help.c_str();
}

// The KDF values stay strings until ChosenKdf, since their allowed range depends on the format
// chosen.
struct EncryptOptions {
    std::string output;
    std::string cipher;  // empty: the format's default
    std::string format;
    std::string kdfMemory;  // MiB, as given
    std::string kdfPasses;
    bool compress = false;
    std::string comment;
    bool legacy = false;
    bool overwrite = false;
    PasswordOptions password;
    KeyOptions keys;
    OutputOptions display = DefaultOutput();
    container::pipeline::ThreadBudget threads;
};

std::u16string Wide(const std::string& utf8, const char* what)
{
    std::optional<std::u16string> wide = platform::Utf16FromUtf8(utf8);
    if (!wide) throw UsageError{std::string(what) + " is not valid UTF-8"};
    return *wide;
}

// Keeps a lone "/", so the root is still recognisable; "a//" becomes "a".
std::u16string WithoutTrailingSlashes(std::u16string path)
{
    while (path.size() > 1 && path.back() == u'/') path.pop_back();
    return path;
}

// "data/" names the folder data: its container goes beside it, not inside it.
// "." and ".." name folders too, so their container is named after the folder.
std::u16string ContainerBeside(const std::u16string& item)
{
    std::u16string path = WithoutTrailingSlashes(item);
    const size_t slash = path.rfind(u'/');
    const std::u16string last = slash == std::u16string::npos ? path : path.substr(slash + 1);
    if (last == u"." || last == u"..") {
        const std::filesystem::path resolved =
            std::filesystem::absolute(platform::FileNameBytesFromUtf16(path).value_or(".")).lexically_normal();
        path = WithoutTrailingSlashes(platform::Utf16FromFileNameBytes(resolved.string()));
    }
    if (path == u"/") throw UsageError{"the root folder's container needs a name: give -o"};
    return path + u".lock";
}

// Upper-case hex, high nibble first: the byte 0x3A becomes "3A".
std::string HexOf(crypto::KeyView key)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t byte : key) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// The Argon2id cost asked for; 0 where the format's default stands.
struct KdfChoice {
    uint32_t memoryMiB = 0;
    uint32_t passes = 0;
};

// Converts every path, the comment and the password into the format's text type and throws
// UsageError when something has no form there. It then builds and runs the job and concludes its
// report.
template <typename String>
int Encrypt(const formats::FormatDescription& format, const EncryptOptions& options, const KdfChoice& kdf,
            const std::u16string& container, const std::vector<std::u16string>& inputs, std::u16string_view password,
            const std::u16string& comment, const std::vector<std::string>& userKeys,
            const crypto::SecretString<char16_t>& keyJob)
{
    const auto narrow = [&](const std::u16string& text) -> String {
        std::optional<String> converted = TextIn<String>::From(text);
        if (!converted)
            throw UsageError{"the " + std::string(format.name) + " format cannot hold " +
                             Printable(std::u16string_view(text)) + " (no code page 932 form)"};
        return *converted;
    };
    std::vector<String> items;
    for (const std::u16string& input : inputs) items.push_back(narrow(input));
    // The order is an explicit --cipher, then the format's default cipher, then the format's own
    // parameters for a format with no default cipher.
    app::EncryptJobParameters parameters = !options.cipher.empty() ? FindChoice(options.cipher)->parameters
                                           : format.defaultCipher  ? DefaultChoice(format).parameters
                                                                   : app::FormatJobParameters(format);
    parameters.compress = options.compress;
    parameters.kdfMemoryMiB = kdf.memoryMiB;
    parameters.kdfPasses = kdf.passes;
    const String containerPath = narrow(container);
    // The message leaves the password out: it goes to the terminal.
    const auto libraryPassword = TextIn<String>::SecretFrom(password);
    if (!libraryPassword)
        throw UsageError{"the " + std::string(format.name) +
                         " format cannot hold the password (no code page 932 form)"};
    auto job = app::BuildEncryptJob(containerPath, items, *libraryPassword, narrow(comment), parameters);
    // Each user key, including the machine key turned into hex, is appended as its own -u switch.
    for (const std::string& key : userKeys) job += narrow(u" -u" + std::u16string(key.begin(), key.end()));
    // Key files, recipients and a recovery key reach only the UTF-16 format's job.
    if constexpr (std::is_same_v<String, std::u16string>) job += keyJob.view();

    auto& service = format.CallsIn<String>().service();
    // -1 is the answer given for overwrite questions during encryption; an existing container was
    // already judged by MayWriteFileAt.
    const JobReport report =
        RunWithProgress(format, options.display.progress, -1, options.threads, [&] { service.Execute(0, job, 0, 0); });
    ResultContext context;
    context.writingContainer = true;
    context.container = Printable(std::u16string_view(container));
    return Conclude(report, context, options.display);
}

std::string FormatNames()
{
    std::string names;
    for (const formats::FormatDescription* format : formats::Formats()) {
        if (!names.empty()) names += ", ";
        names += std::string(format->name) + " or " + std::to_string(format->id);
    }
    return names;
}

// The format --format names, by its name or its id.
const formats::FormatDescription& NamedFormat(const std::string& nameOrId)
{
    const formats::FormatDescription* format = formats::FindFormat(nameOrId);
    for (const formats::FormatDescription* each : formats::Formats())
        if (nameOrId == std::to_string(each->id)) format = each;
    if (format == nullptr) throw UsageError{"unknown format " + nameOrId + " (formats: " + FormatNames() + ")"};
    return *format;
}

// The format --format or --legacy names; the current one without either.
const formats::FormatDescription& ChosenFormat(const EncryptOptions& options)
{
    const formats::FormatDescription* named = options.format.empty() ? nullptr : &NamedFormat(options.format);
    if (options.legacy && named != nullptr && named != &formats::LegacyFormat())
        throw UsageError{"--legacy and --format " + options.format + " name different formats"};
    if (options.legacy) return formats::LegacyFormat();
    return named != nullptr ? *named : formats::CurrentFormat();
}

// A whole number from `minimum` to `maximum`, or 0 when the option was not given.
uint32_t CountOption(const std::string& value, const char* option, uint32_t minimum, uint32_t maximum)
{
    if (value.empty()) return 0;
    uint32_t count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (error != std::errc{} || end != value.data() + value.size() || count < minimum || count > maximum)
        throw UsageError{std::string(option) + " takes a whole number from " + std::to_string(minimum) + " to " +
                         std::to_string(maximum) + ", not " + value};
    return count;
}

// Neither option given yields {0,0} for every format. With only one of the two given, the other
// comes back 0 and keeps its default.
KdfChoice ChosenKdf(const formats::FormatDescription& format, const EncryptOptions& options)
{
    if (options.kdfMemory.empty() && options.kdfPasses.empty()) return {};
    if (!format.kdfCost)
        throw UsageError{"the " + std::string(format.name) +
                         " format keys with one MD5 of the password: --kdf-memory and --kdf-passes are for the " +
                         std::string(ModernFormat().name) + " format (--format " + std::to_string(ModernFormat().id) +
                         ")"};
    const formats::KdfCostRange& range = *format.kdfCost;
    return {CountOption(options.kdfMemory, "--kdf-memory", range.minimumMemoryMiB, range.maximumMemoryMiB),
            CountOption(options.kdfPasses, "--kdf-passes", range.minimumPasses, range.maximumPasses)};
}

// What the format cannot write is refused before anything is asked.
void CheckFormatTakes(const formats::FormatDescription& format, const EncryptOptions& options)
{
    const std::string name(format.name);
    // FindChoice is non-null here because EncryptCommand rejected unknown cipher names first.
    if (!options.cipher.empty() && !format.admitsCipher(FindChoice(options.cipher)->Stored())) {
        const std::vector<const CipherChoice*> admitted = ChoicesOf(format);
        if (admitted.empty()) throw UsageError{"the " + name + " format has its own cipher: --cipher does not apply"};
        if (admitted.size() == 1) {
            const crypto::CipherParameters only = admitted.front()->Stored();
            throw UsageError{"the " + name + " format is " +
                             std::string(crypto::FindCipher(static_cast<int32_t>(only.cipherId))->name) + '-' +
                             std::to_string(only.keyLength * 8) + " only"};
        }
        throw UsageError{"the " + name + " format cannot use " + options.cipher};
    }
    if (options.compress && !format.compression) throw UsageError{"the " + name + " format cannot be compressed"};
    if ((!options.password.userKeysHex.empty() || options.password.machineKey) && !format.userKeys)
        throw UsageError{"the " + name + " format has no user keys"};
    if (options.keys.Any() && !format.kdfCost)
        throw UsageError{"key files, recipients and recovery keys are for the " + std::string(ModernFormat().name) +
                         " format (--format " + std::to_string(ModernFormat().id) + ")"};
    // The byte count is of the UTF-8 option text; mostCommentBytes 0 means no limit.
    if (format.mostCommentBytes != 0 && options.comment.size() > format.mostCommentBytes)
        throw UsageError{"the " + name + " format takes a comment of at most " +
                         std::to_string(format.mostCommentBytes) + " bytes (UTF-8), not " +
                         std::to_string(options.comment.size())};
}

// Each way in is sealed once: the password (with its key files, one slot each), every user key,
// key file, recipient given on the command line and recovery key. Checked before anything is written.
void CheckKeyCount(const formats::FormatDescription& format, const KeyOptions& options, size_t userKeys, bool password)
{
    const size_t keyFiles = options.keyFiles.size();
    const size_t keys = userKeys + (password ? std::max<size_t>(1, keyFiles) : keyFiles) + options.recipients.size() +
                        (options.recoveryKey ? 1 : 0);
    if (format.mostKeys != 0 && keys > format.mostKeys)
        throw UsageError{"the " + std::string(format.name) + " format seals a container under at most " +
                         std::to_string(format.mostKeys) + " keys (the password and each other key), not " +
                         std::to_string(keys)};
}

}  // namespace

// The order is parse, judge the format, cipher, KDF and key count, check the target, read keys,
// obtain the password, recount, warn, then write. Only after the password is obtained can anything
// be written.
int EncryptCommand(const std::vector<std::string>& args)
{
    EncryptOptions options;
    const std::vector<std::string> operands = ReadArguments(args, [&](const std::vector<std::string>& a, size_t& i) {
        if (IsHelp(a[i])) throw HelpRequest{Help()};
        if (TakeValue(a, i, "--output", options.output, "-o")) return true;
        if (TakeValue(a, i, "--cipher", options.cipher)) return true;
        if (TakeValue(a, i, "--format", options.format)) return true;
        if (TakeValue(a, i, "--kdf-memory", options.kdfMemory)) return true;
        if (TakeValue(a, i, "--kdf-passes", options.kdfPasses)) return true;
        if (TakeValue(a, i, "--comment", options.comment)) return true;
        // The assignment yields true, so the option counts as taken.
        if (a[i] == "--compress") return options.compress = true;
        if (a[i] == "--legacy") return options.legacy = true;
        if (a[i] == "--overwrite") return options.overwrite = true;
        return TakePasswordOption(a, i, options.password) || TakeKeyOption(a, i, options.keys, true) ||
               TakeOutputOption(a, i, options.display) || TakeThreadsOption(a, i, options.threads);
    });
    if (operands.empty()) throw UsageError{"encrypt needs at least one path"};
    if (!options.cipher.empty() && FindChoice(options.cipher) == nullptr)
        throw UsageError{"unknown cipher " + options.cipher};
    const formats::FormatDescription& format = ChosenFormat(options);
    CheckFormatTakes(format, options);
    const KdfChoice kdf = ChosenKdf(format, options);
    (void)ReadingKeysOf(options.password);  // the same check of each key
    std::vector<std::string> userKeys = options.password.userKeysHex;
    if (options.password.machineKey) userKeys.push_back(HexOf(crypto::MachineUserKey()));
    // Counted first without a password, so too many keys fail before one is asked; counted again
    // once the password is known.
    CheckKeyCount(format, options.keys, userKeys.size(), false);

    std::vector<std::u16string> inputs;
    for (const std::string& operand : operands) inputs.push_back(Wide(operand, "a path"));
    const std::u16string container =
        options.output.empty() ? ContainerBeside(inputs.front()) : Wide(options.output, "the container path");
    const std::u16string comment = Wide(options.comment, "the comment");

    // The target is judged before a password is asked, so an existing container without
    // --overwrite wastes no typing.
    if (!MayWriteFileAt(platform::Utf8FromUtf16(container), options.overwrite)) return kExitFailed;
    // Every key file and public key is judged before a password is asked or anything written.
    crypto::SecretString<char> recoveryKey;
    // The true argument selects the sealing side, which may create a recovery key, returned
    // through recoveryKey.
    const crypto::SecretString<char16_t> keyJob = KeyJobOptions(options.keys, true, &recoveryKey);
    crypto::SecretString<char16_t> password;
    try {
        // A password is required only when no user key, machine key or key option seals the
        // container otherwise.
        password = ObtainPassword(options.password, userKeys.empty() && !options.keys.Any(), true);
    } catch (const PasswordProblem& problem) {
        PrintError(problem.message);
        return problem.cancelled ? kExitCancelled : kExitUsage;
    }
    // Refused, never cut: a cut password would open nothing the user can type.
    if (password.size() > format.newPasswordMaxLength) {
        PrintError("the " + std::string(format.name) + " format takes passwords of at most " +
                   std::to_string(format.newPasswordMaxLength) + " characters; this one has " +
                   std::to_string(password.size()));
        return kExitUsage;
    }
    CheckKeyCount(format, options.keys, userKeys.size(), !password.empty());
    // The warning weighs the password against the format's key cost with this KDF choice, and
    // against the comment anyone can read.
    const std::string warning =
        WeakPasswordWarning(password, app::KeyCostOf(format, kdf.memoryMiB, kdf.passes), comment);
    if (!warning.empty() && !options.display.quiet) PrintError(warning);
    const int status = format.Visit([&](const auto& calls) {
        return Encrypt<formats::TextOf<decltype(calls)>>(format, options, kdf, container, inputs, password, comment,
                                                         userKeys, keyJob);
    });
    // The recovery key is printed only after a successful write, on standard output, once.
    if (status == kExitSuccess && !recoveryKey.empty())
        std::cout << "recovery key, shown this once: store it apart from the container\n"
                  << recoveryKey.view() << std::endl;
    return status;
}

}  // namespace qxv::cli
