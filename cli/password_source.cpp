/*
 * Gets the password for a job and reads the password and reading-key options. ObtainPassword takes
 * the first source set, in this order: password file, descriptor, QXVTR_PASSWORD, and a terminal
 * prompt only when a password is required. Each source gives one UTF-8 line, which is converted to
 * UTF-16 in a SecretString and checked. Failures are thrown as PasswordProblem, with a cancel
 * flagged. WarnIfNotPrivate also serves key_options for identity and recovery key files.
 */
#include "cli/password_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cancel_signals.h"
#include "cli/command_options.h"
#include "cli/job_runner.h"
#include "cli/usage_error.h"
#include "crypto/key_wrap.h"
#include "jobservice/job_string.h"
#include "platform/secret_file.h"
#include "platform/text_encoding.h"

namespace qxv::cli {
namespace {

using Line = crypto::SecretString<char>;

Line WithoutLineEnd(Line line)
{
    // Drops one trailing '\r', so "secret\r" becomes "secret"; a '\r' earlier in the line stays in
    // the password.
    if (!line.empty() && line.view().back() == '\r') line.pop_back();
    return line;
}

// What a path or descriptor is, for a message: empty for a regular file.
std::string KindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    // A regular file, or any mode not tested above, gives the empty string, so Described adds
    // nothing.
    return {};
}

std::string Described(const std::string& source, mode_t mode)
{
    const std::string kind = KindOf(mode);
    return kind.empty() ? source : source + " (" + kind + ")";
}

Line LineOf(int fd, const std::string& source)
{
    LineRead read = ReadLine(fd);
    // Each outcome returns or throws: kFailed leaves the switch for the throw below, which reports
    // read.error through strerror, and kCancelled is thrown with its flag set.
    switch (read.outcome) {
    case LineRead::kLine: return WithoutLineEnd(std::move(read.line));
    case LineRead::kCancelled: throw PasswordProblem{"cancelled", true};
    case LineRead::kTooLong:
        throw PasswordProblem{"the password from " + source + " runs past " + std::to_string(kMostLineBytes / 1024) +
                              " KiB without a line end: that is no password"};
    case LineRead::kFailed: break;
    }
    throw PasswordProblem{"cannot read the password from " + source + ": " + std::strerror(read.error)};
}

// Closes fd when it leaves scope, on a return or a throw alike.
struct Closing {
    int fd;
    ~Closing() { close(fd); }
};

// Its first line. Opened without waiting, so a FIFO nobody writes to yet
// waits in ReadLine, where a signal cancels.
Line FirstLineOfFile(const std::string& path, std::string& source)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0) {
        const int error = errno;
        // When open fails, stat tells whether the path names a folder, FIFO, socket or device, and
        // the message names that kind instead of the errno text.
        if (stat(path.c_str(), &status) == 0 && !KindOf(status.st_mode).empty())
            throw PasswordProblem{"the password file " + path + " is " + KindOf(status.st_mode) + ", not a file"};
        throw PasswordProblem{"cannot read the password file " + path + ": " + std::strerror(error)};
    }
    const Closing closing{fd};
    if (fstat(fd, &status) != 0)
        throw PasswordProblem{"cannot read the password file " + path + ": " + std::strerror(errno)};
    // Opening a folder read-only succeeds, so it is refused here; FIFOs and devices go on to be
    // read, described by their kind.
    if (S_ISDIR(status.st_mode)) throw PasswordProblem{"the password file " + path + " is a folder, not a file"};
    WarnIfNotPrivate("password file", path, status);
    source = Described("the password file " + path, status.st_mode);
    return LineOf(fd, source);
}

Line LineFromDescriptor(int fd, std::string& source)
{
    // Set before fstat so that even its failure message names the descriptor, which is left open
    // for its owner.
    source = "descriptor " + std::to_string(fd);
    struct stat status {};
    if (fstat(fd, &status) != 0)
        throw PasswordProblem{"cannot read the password from " + source + ": " + std::strerror(errno)};
    if (S_ISDIR(status.st_mode)) throw PasswordProblem{source + " is a folder, not a password"};
    source = Described(source, status.st_mode);
    return LineOf(fd, source);
}

Line Prompt(int terminal, const char* question)
{
    EchoOff quiet(terminal);  // before the question: what is typed after it must not show
    const std::string text = question;
    if (write(terminal, text.data(), text.size()) < 0) {
        // Nothing to do: the prompt is a courtesy.
    }
    return LineOf(terminal, "the terminal");
}

Line FromTerminal(bool confirm)
{
    // /dev/tty is the controlling terminal, so the prompt reaches the user even when standard
    // input and output are redirected.
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0)
        throw PasswordProblem{
            "no password given and no terminal to ask on: use --password-file, --password-fd or "
            "QXVTR_PASSWORD"};
    try {
        Line password = Prompt(terminal, "password: ");
        // An empty first answer skips the second prompt and is returned; ObtainPassword then
        // refuses it as "no password typed".
        if (confirm && !password.empty() && Prompt(terminal, "password again: ") != password)
            throw PasswordProblem{"the two passwords differ"};
        close(terminal);
        return password;
    } catch (...) {
        close(terminal);
        throw;
    }
}

}  // namespace

void WarnIfNotPrivate(const std::string& what, const std::string& path, const struct stat& status)
{
    const platform::SecretFileExposure exposure = platform::ExposureOf(status);
    // Only these two exposures are reported; any other kind prints nothing.
    if (exposure.kind == platform::SecretFileExposure::Kind::kOwnedByAnother) {
        PrintError("warning: the " + what + " " + path + " belongs to another user (uid " +
                   std::to_string(exposure.owner) + "), who can read and change it");
    } else if (exposure.kind == platform::SecretFileExposure::Kind::kOpenToOthers) {
        char mode[8];
        // Four octal digits, such as 0644 for a file readable by group and others.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(exposure.mode));
        PrintError("warning: others can read or change the " + what + " " + path + " (mode " + mode +
                   "): keep it to yourself (chmod 600)");
    }
}

bool TakePasswordOption(const std::vector<std::string>& args, size_t& i, PasswordOptions& options)
{
    std::string value;
    if (TakeValue(args, i, "--password-file", value)) {
        options.file = value;
        return true;
    }
    if (TakeValue(args, i, "--password-fd", value)) {
        char* end = nullptr;
        errno = 0;
        const long fd = std::strtol(value.c_str(), &end, 10);
        // The whole value must be a base-10 number from 0 to 1,048,576: "3" is taken, "3x" and
        // "-1" are refused.
        if (end == value.c_str() || *end != '\0' || errno != 0 || fd < 0 || fd > 1 << 20)
            throw UsageError{"--password-fd needs a descriptor number"};
        options.descriptor = static_cast<int>(fd);
        return true;
    }
    if (TakeValue(args, i, "--user-key", value)) {
        options.userKeysHex.push_back(value);
        return true;
    }
    if (args[i] == "--machine-key") {
        options.machineKey = true;
        return true;
    }
    // A password on the command line is refused outright with the other sources named, rather than
    // left as an unknown option.
    if (args[i] == "--password" || args[i].rfind("--password=", 0) == 0)
        throw UsageError{
            "passwords are not taken from the command line (every user can read it there): use "
            "--password-file, --password-fd, QXVTR_PASSWORD or the prompt"};
    return false;
}

container::ReadingKeys ReadingKeysOf(const PasswordOptions& options)
{
    container::ReadingKeys keys;
    keys.machineKey = options.machineKey;
    for (const std::string& hex : options.userKeysHex) {
        std::optional<crypto::SecretBytes> key = crypto::ParseUserKey(std::string_view(hex));
        // Besides parsing, the value must be exactly 32 characters long.
        if (!key || hex.size() != 32) throw UsageError{"--user-key takes 32 hex digits (16 bytes)"};
        keys.userKeys.push_back(std::move(*key));
    }
    return keys;
}

crypto::SecretString<char16_t> ObtainPassword(const PasswordOptions& options, bool required, bool confirm)
{
    Line utf8;
    bool asked = false;
    // The name used in messages when neither a file nor a descriptor sets its own.
    std::string source = "QXVTR_PASSWORD";
    if (options.file) {
        utf8 = FirstLineOfFile(*options.file, source);
    } else if (options.descriptor) {
        utf8 = LineFromDescriptor(*options.descriptor, source);
    } else if (const char* variable = std::getenv("QXVTR_PASSWORD")) {
        utf8 = std::string_view(variable);
        // The variable's length is checked against the same limit the too-long message of a read
        // line reports.
        if (utf8.size() > kMostLineBytes)
            throw PasswordProblem{"QXVTR_PASSWORD is longer than " + std::to_string(kMostLineBytes / 1024) + " KiB"};
    } else if (required) {
        utf8 = FromTerminal(confirm);
        asked = true;
    } else {
        // No source set and none required: an empty password is returned without asking.
        return {};
    }
    std::optional<std::u16string> converted = platform::Utf16FromUtf8(utf8);
    if (!converted) throw PasswordProblem{"the password is not valid UTF-8"};
    auto password = crypto::SecretString<char16_t>::Take(std::move(*converted));
    // Emptiness is an error only when a password is required; the message tells an empty prompt
    // answer apart from an empty file, descriptor or variable.
    if (password.empty() && required)
        throw PasswordProblem{asked ? "no password typed" : "the password is empty (from " + source + ")"};
    // A zero character in the converted text is refused whatever its source.
    if (password.view().find(u'\0') != std::u16string_view::npos)
        throw PasswordProblem{"the password holds a zero character"};
    if (!jobservice::JobStringCanCarryPassword(password))
        throw PasswordProblem{"a password made only of double quotes cannot be used (the job string would change it)"};
    return password;
}

}  // namespace qxv::cli
