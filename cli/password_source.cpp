#include "cli/password_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "cli/cancel_signals.h"
#include "cli/command_options.h"
#include "cli/usage_error.h"
#include "jobservice/job_string.h"
#include "platform/text_encoding.h"

namespace qxv::cli {
namespace {

using Line = crypto::SecretString<char>;

Line WithoutLineEnd(Line line)
{
    if (!line.empty() && line.view().back() == '\r') line.pop_back();
    return line;
}

Line FirstLineOfFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PasswordProblem{"cannot read the password file " + path + ": " + std::strerror(errno)};
    std::string line;
    std::getline(in, line);
    return WithoutLineEnd(Line::Take(std::move(line)));
}

// Byte by byte, so nothing after the line is taken from a shared descriptor.
Line LineFromDescriptor(int fd)
{
    Line line;
    for (;;) {
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            throw PasswordProblem{"cannot read the password from descriptor " + std::to_string(fd) + ": " +
                                  std::strerror(errno)};
        if (got == 0 || c == '\n') return WithoutLineEnd(std::move(line));
        line += c;
    }
}

Line Prompt(int terminal, const char* question)
{
    EchoOff quiet(terminal);  // before the question: what is typed after it must not show
    const std::string text = question;
    if (write(terminal, text.data(), text.size()) < 0) {
        // Nothing to do: the prompt is a courtesy.
    }
    std::optional<Line> line = ReadTerminalLine(terminal);
    if (!line) throw PasswordProblem{"cancelled", CancelRequested()};
    return WithoutLineEnd(std::move(*line));
}

Line FromTerminal(bool confirm)
{
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0)
        throw PasswordProblem{
            "no password given and no terminal to ask on: use --password-file, --password-fd or "
            "QXVTR_PASSWORD"};
    try {
        Line password = Prompt(terminal, "password: ");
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
    if (args[i] == "--password" || args[i].rfind("--password=", 0) == 0)
        throw UsageError{
            "passwords are not taken from the command line (every user can read it there): use "
            "--password-file, --password-fd, QXVTR_PASSWORD or the prompt"};
    return false;
}

crypto::SecretString<char16_t> ObtainPassword(const PasswordOptions& options, bool required, bool confirm)
{
    Line utf8;
    bool asked = false;
    if (options.file) {
        utf8 = FirstLineOfFile(*options.file);
    } else if (options.descriptor) {
        utf8 = LineFromDescriptor(*options.descriptor);
    } else if (const char* variable = std::getenv("QXVTR_PASSWORD")) {
        utf8 = std::string_view(variable);
    } else if (required) {
        utf8 = FromTerminal(confirm);
        asked = true;
    } else {
        return {};
    }
    std::optional<std::u16string> converted = platform::Utf16FromUtf8(utf8);
    if (!converted) throw PasswordProblem{"the password is not valid UTF-8"};
    auto password = crypto::SecretString<char16_t>::Take(std::move(*converted));
    if (password.empty() && required) throw PasswordProblem{asked ? "no password typed" : "the password is empty"};
    if (password.view().find(u'\0') != std::u16string_view::npos)
        throw PasswordProblem{"the password holds a zero character"};
    if (!jobservice::JobStringCanCarryPassword(password))
        throw PasswordProblem{"a password made only of double quotes cannot be used (the job string would change it)"};
    return password;
}

}  // namespace qxv::cli
